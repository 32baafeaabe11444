// VLProcessorFeatures: what the processor offers the vector kernels, asked once.
//
// Every kernel with an AVX2 build gives the same bits as its SSE2 build; tests turn AVX2
// off to hold the two to each other on machines that have both. Any thread.
#pragma once

namespace VLProcessorFeatures {

bool hasSSSE3();
// The machine has AVX2 and no test has turned it off.
bool useAVX2();

namespace Testing {
void allowAVX2(bool allowed);
} // namespace Testing

} // namespace VLProcessorFeatures
