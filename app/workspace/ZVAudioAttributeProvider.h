// ZVAudioAttributeProvider: what the metadata search learns of audio files, for smart
// groups. Content types come from the entries' own type filter (ZVFileEntry::acceptsPath),
// so a search finds exactly the files the file list would take; the audio attributes
// come from one open of the file per change, whose entry info goes with the result, so
// that the entry made from it needs no second open on the main thread.
//
// Threads: called on the search's crawl threads, several at once; it touches no entry.
#pragma once

#include "metadataquery/AttributeProvider.h"

class ZVAudioAttributeProvider : public platform::metadataquery::AttributeProvider {
public:
    // Attributes beyond the platform's names: the file's entry info (as
    // ZVFileEntry::loadInfoFromAudioFile fills it, without "path") and whether its
    // waveforms are analysed.
    static constexpr char kEntryInfoAttribute[] = "ZVEntryInfo";
    static constexpr char kAnalysedAttribute[] = "ZVEntryAnalysed";

    QStringList contentTypes(const QString &path) override;
    QVariantHash attributes(const QString &path) override;

    // The kinds ("WAVE audio", ...) of a model's format, the container's first; empty for
    // a format the list does not name.
    static QStringList kindsOfFormat(uint32_t format);
};
