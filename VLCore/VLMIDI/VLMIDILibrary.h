// The MIDI framework: the client and its endpoint lists (VLMIDIManager.h), endpoints and
// their input (VLMIDIEndpoint.h), messages (VLMIDIMessage.h).
#pragma once

// Readies the libraries below it. Once; any later call does nothing.
void VLMIDIInit();
