// The settings iXML documents are read with: one place for the reader, and for the tests
// and the fuzzer that must exercise exactly what the reader does.
#pragma once

#include "VLXMLParser.h"

namespace VLIXMLSettings {

// SYNC_POINT_LIST an array; SPEED, TRACK_LIST, TRACK, HISTORY, FILE_SET, SYNC_POINT and
// BEXT dictionaries; BWFXML adds no level; keys in lower case. The "STEINBERG" vendor
// container is left out unless `ignoreVendorContainers` is false.
VLXMLParser parser(bool ignoreVendorContainers = true);

} // namespace VLIXMLSettings
