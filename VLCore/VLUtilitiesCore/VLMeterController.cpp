/*
 * Keeps one lazily made registry for the process and passes inputs on to its meters within the
 * caller's own call. The first add, remove or input fixes the thread that the later ones must come
 * from.
 */
#include "VLMeterController.h"

#include <QtGlobal>

#include <algorithm>

namespace {
std::unique_ptr<VLMeterController> g_controller;
}

VLMeterController &VLMeterController::defaultController()
{
    if (!g_controller)
        g_controller = std::make_unique<VLMeterController>();
    return *g_controller;
}

void VLMeterController::dispose()
{
    g_controller.reset();
}

void VLMeterController::assertOneThread()
{
    // A default-made id stands for no thread, so the first caller claims the registry.
    if (m_thread == std::thread::id())
        m_thread = std::this_thread::get_id();
    Q_ASSERT_X(m_thread == std::this_thread::get_id(), "VLMeterController", "used from a second thread");
}

void VLMeterController::addMeter(const std::shared_ptr<VLMeter> &meter)
{
    assertOneThread();
    if (meter && std::find(m_meters.begin(), m_meters.end(), meter) == m_meters.end())
        m_meters.push_back(meter);
}

void VLMeterController::removeMeter(const std::shared_ptr<VLMeter> &meter)
{
    assertOneThread();
    std::erase(m_meters, meter);
}

void VLMeterController::input(const QVariant &value)
{
    assertOneThread();
    // A meter may unregister itself while it takes the input.
    const auto meters = m_meters;
    // The copy shares ownership, so a meter removed during the loop still gets this value.
    for (const auto &m : meters)
        m->input(value);
}
