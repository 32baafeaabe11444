// A shared registry of level meters: a producer hands each new input to the registry,
// which passes it on to every registered meter in order of registration. Meters are
// held while registered. One thread at a time (checked in debug builds): the registry
// has no lock.
#pragma once

#include <QVariant>

#include <memory>
#include <thread>
#include <vector>

class VLMeter {
public:
    virtual ~VLMeter() = default;
    virtual void input(const QVariant &value) = 0;
};

class VLMeterController {
public:
    // The shared registry, made on first use.
    static VLMeterController &defaultController();
    // Releases the shared registry; the next defaultController() is a new, empty one.
    static void dispose();

    // Appends the meter unless that very object is registered already.
    void addMeter(const std::shared_ptr<VLMeter> &meter);
    // Removes that very object; nothing for one not registered.
    void removeMeter(const std::shared_ptr<VLMeter> &meter);
    void input(const QVariant &value);
    size_t count() const { return m_meters.size(); }

private:
    void assertOneThread();

    std::vector<std::shared_ptr<VLMeter>> m_meters;
    std::thread::id m_thread;
};
