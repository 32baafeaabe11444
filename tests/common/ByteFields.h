// The bytes of fixed-size integer fields, as tests build headers and chunks by hand.
#pragma once

#include "VLByteOrder.h"

#include <QByteArray>

#include <cstdint>

namespace ZarvoTest {

namespace ByteFieldsDetail {
// The type fixes the length, so a 32-bit field takes four bytes even for the value 1, and zero
// bytes stay in the array. `store` must take exactly `Int`: a function for another width does not
// compile as the template argument. It writes straight into the array, which is sized beforehand.
template <class Int, void (*store)(void *, Int)> QByteArray field(Int v)
{
    QByteArray b(sizeof(Int), '\0');
    store(b.data(), v);
    return b;
}
} // namespace ByteFieldsDetail

inline QByteArray le16(uint16_t v) { return ByteFieldsDetail::field<uint16_t, VLByteOrder::storeLE16>(v); }
inline QByteArray be16(uint16_t v) { return ByteFieldsDetail::field<uint16_t, VLByteOrder::storeBE16>(v); }
inline QByteArray le32(uint32_t v) { return ByteFieldsDetail::field<uint32_t, VLByteOrder::storeLE32>(v); }
inline QByteArray be32(uint32_t v) { return ByteFieldsDetail::field<uint32_t, VLByteOrder::storeBE32>(v); }
inline QByteArray le64(uint64_t v) { return ByteFieldsDetail::field<uint64_t, VLByteOrder::storeLE64>(v); }
inline QByteArray be64(uint64_t v) { return ByteFieldsDetail::field<uint64_t, VLByteOrder::storeBE64>(v); }

} // namespace ZarvoTest
