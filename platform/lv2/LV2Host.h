// The LV2 provider: installed LV2 effects as audio units.
//
// Scan: startScan() looks for plug-ins on its owner's job queue with a lilv world of its own
// (LV2_PATH, else lilv's default folders) and registers, in short turns, each plug-in
// whose required features the host offers and whose audio inputs (side-chains aside; none at
// all for a plug-in of events and state, which passes the sound on)
// equal its outputs; a plug-in with one input and one output runs an instance per
// channel. Type 'aufx' ('aumf' with a MIDI input); subtype and manufacturer are the high
// and low halves of the 64-bit FNV-1a of the plug-in's URI, so a plug-in has the same
// 20 bytes in every process (a clash keeps the first, logged). Name "Maker: Name" (the
// author, else the project, else "LV2"). While the scan runs, a registry lookup of an
// effect that finds nothing waits for it, so a workflow restored at launch finds its
// plug-in. A cache in $XDG_CACHE_HOME/Velmora/Zarvo keeps what each bundle held: later
// scans read only the bundles whose files changed (LV2Scan.h).
//
// Quitting: the scan's queue is its owner's (the workspace's), ended with
// VLJobQueue::shutdownAll() or with the queue; shutdown() stops a scan still running and
// frees the shared world (after the last unit is closed).
//
// Threads: any thread. The units share one lilv world (instances, presets, states) behind
// one mutex; the scan does not hold it.
#pragma once

#include "audiounit/AudioUnitTypes.h"

#include <QByteArray>
#include <QString>

class VLJobQueue;

namespace platform::lv2 {

// Starts the scan in the background on `queue` (once per process; later calls do nothing).
// The plug-ins register, and lookups stop waiting, before the scan's world is freed and
// its cache written.
void startScan(VLJobQueue &queue);
// Scans on the calling thread and registers what it finds (tests, tools); idempotent.
void scanNow();
// Waits for a scan started with startScan() (returns at once without one).
void waitForScan();

// The 64-bit FNV-1a of `bytes`.
uint64_t fnv1a64(const QByteArray &bytes);
// The description a plug-in of `uri` registers under (type from `musicEffect`).
audiounit::ComponentDescription descriptionForURI(const QByteArray &uri, bool musicEffect);
// The URI of a registered LV2 component, or empty.
QByteArray uriForDescription(const audiounit::ComponentDescription &description);

// Frees the shared world; units opened afterwards fail to initialize. Called at quit.
void shutdown();

} // namespace platform::lv2
