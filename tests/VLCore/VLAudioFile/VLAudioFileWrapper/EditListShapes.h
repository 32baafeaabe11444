// Edit lists built from blocks and written out as short text, for tables of edits.
#pragma once

#include "VLEditBlock.h"
#include "VLEditList.h"

#include <memory>
#include <string>
#include <vector>

namespace EditListShapes {

// A list with one channel per inner vector, holding those blocks in order.
inline std::shared_ptr<VLEditList> listOf(const std::vector<std::vector<std::shared_ptr<VLEditBlock>>> &channels)
{
    auto list = VLEditList::createWithChannelCount(uint32_t(channels.size()));
    for (uint32_t c = 0; c < channels.size(); ++c)
        for (const auto &b : channels[c])
            list->addBlock(b, c);
    return list;
}

// "location+length@source" per block ("@-" without a source path), fades as "<n" and
// ">n", channels split by " |": " 0+300@10 300+200@310>40 | 0+500@0".
inline std::string shape(const VLEditList &list)
{
    std::string text;
    for (uint32_t c = 0; c < list.numberOfChannels(); ++c) {
        if (c)
            text += " |";
        const VLEditBlockArray blocks = list.blocksForChannel(c).value();
        for (const auto &b : blocks) {
            text += ' ' + std::to_string(b->location()) + '+' + std::to_string(b->length()) + '@' +
                    (b->sourcePath().isEmpty() ? std::string("-") : std::to_string(b->sourceLocation()));
            if (b->startFadeLength())
                text += '<' + std::to_string(b->startFadeLength());
            if (b->endFadeLength())
                text += '>' + std::to_string(b->endFadeLength());
        }
    }
    return text;
}

} // namespace EditListShapes
