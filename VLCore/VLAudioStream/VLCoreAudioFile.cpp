/*
 * Opens audio files for reading and gives each handle a nonzero 32-bit ID that can be turned back
 * into the handle. The registry holds weak pointers only, so it never keeps a file open by itself.
 */
#include "VLCoreAudioFile.h"

#include "VLAudioFile.h"

#include <map>
#include <mutex>

namespace {

std::mutex g_mutex;
std::map<uint32_t, std::weak_ptr<VLCoreAudioFile>> g_files;
uint32_t g_nextID = 1;

} // namespace

std::shared_ptr<VLCoreAudioFile> VLCoreAudioFile::openWithPath(const QString &path, VLError *error)
{
    std::shared_ptr<VLAudioFile> file = VLAudioFile::audioFileWithPath(path, error);
    if (!file)
        return nullptr;
    std::lock_guard lock(g_mutex);
    std::erase_if(g_files, [](const auto &entry) { return entry.second.expired(); });
    // The counter wraps to 0 after 4294967295. Skipping 0 and IDs still in the map keeps two live
    // handles from sharing an ID.
    while (g_files.count(g_nextID) || g_nextID == 0)
        ++g_nextID;
    std::shared_ptr<VLCoreAudioFile> handle(new VLCoreAudioFile(std::move(file), g_nextID++));
    g_files[handle->m_id] = handle;
    return handle;
}

std::shared_ptr<VLCoreAudioFile> VLCoreAudioFile::fileWithID(uint32_t fileID)
{
    std::lock_guard lock(g_mutex);
    const auto it = g_files.find(fileID);
    return it == g_files.end() ? nullptr : it->second.lock();
}

VLCoreAudioFile::~VLCoreAudioFile() = default;

VLAudioStreamDescription VLCoreAudioFile::format() const
{
    return VLAudioStreamDescription::descriptionWithRate(m_file->rate(), m_file->numberOfChannels());
}

uint64_t VLCoreAudioFile::packetCount() const
{
    return m_file->frames();
}
