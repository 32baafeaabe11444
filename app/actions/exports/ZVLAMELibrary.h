// LAME, the MP3 encoder, loaded at run time: the program runs and exports everything
// else without it.
//
// The library is the system's "libmp3lame.so.0", found by the dynamic loader's own
// search (never a relative path or a folder the user can write to). It stays loaded as
// long as a handle is held. Any thread; a handle is used by one thread at a time.
#pragma once

#include <QString>

#include <memory>

class ZVLAMELibrary {
public:
    // The loaded library; null when it cannot be loaded.
    static std::shared_ptr<ZVLAMELibrary> load();
    ~ZVLAMELibrary();
    ZVLAMELibrary(const ZVLAMELibrary &) = delete;
    ZVLAMELibrary &operator=(const ZVLAMELibrary &) = delete;

    // The address of a function of the library; null when it has none of that name.
    void *functionWithName(const char *name) const;

private:
    explicit ZVLAMELibrary(void *handle) : m_handle(handle) {}
    void *m_handle;
};

namespace ZVLAMELibraryTesting {
// Loads another library name (a file name for the loader's search, no '/') in place of
// LAME's, so that tests can have no LAME; empty restores LAME's.
void setLibraryName(const QString &name);
} // namespace ZVLAMELibraryTesting
