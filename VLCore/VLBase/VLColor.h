// A colour as the views and layers keep it: red, green, blue and alpha as floats from 0
// to 1, with no colour space of its own (the widgets treat it as sRGB).
//
// The data form is the one the user default "Waveform Color" stores: the four components
// as little-endian 32-bit floats, 16 bytes. It is the only way a colour is written or read
// as bytes, so every reader of that default agrees.
#pragma once

#include <QByteArray>

#include <optional>

struct VLColor {
    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;
    float alpha = 1.0f;

    constexpr VLColor withAlpha(float a) const { return {red, green, blue, a}; }
    bool operator==(const VLColor &) const = default;

    // The 16 bytes of the data form.
    QByteArray data() const;
    // The colour of a data form; none unless the data is exactly 16 bytes of finite values.
    static std::optional<VLColor> colorWithData(const QByteArray &data);
};

// The user default that holds the waveform colour in the data form, and the colour that
// stands for it when it is missing or unusable.
inline constexpr const char *kVLWaveformColorKey = "Waveform Color";
inline constexpr VLColor kVLDefaultWaveformColor{0.15f, 0.15f, 0.5f, 1.0f};
