// VLAudioFile's metadata and label members: the label lists, the metadata dictionary and
// its typed musical views, the 'VLmd' archive, and the in-place header updates that write
// them into the files. Part of the class body, included by VLAudioFile.h inside the class.
#ifndef VL_AUDIO_FILE_CLASS_BODY
#error "This file declares members of VLAudioFile: include VLAudioFile.h"
#endif

    // The label lists; a setter replaces the old list (null is allowed and kept).
    const std::shared_ptr<VLMarkerList> &markerList() const { return m_markerList; }
    void setMarkerList(std::shared_ptr<VLMarkerList> list);
    const std::shared_ptr<VLSliceList> &sliceList() const { return m_sliceList; }
    void setSliceList(std::shared_ptr<VLSliceList> list);
    const std::shared_ptr<VLRegionList> &regionList() const { return m_regionList; }
    void setRegionList(std::shared_ptr<VLRegionList> list);
    const std::shared_ptr<VLLoopList> &loopList() const { return m_loopList; }
    void setLoopList(std::shared_ptr<VLLoopList> list);

    // The metadata dictionary (keys of the metadata registry).
    const QVariantMap &metadata() const { return m_metadata; }
    void setMetadata(const QVariantMap &metadata) { m_metadata = metadata; }

    // --- Metadata and musical properties (VLAudioFileMetadata.cpp) -----------------------
    // Typed views of the metadata dictionary; none touches the file. Values read through
    // VLValue's conversions, so a text where a number belongs reads its leading number
    // and reals truncate (NaN 0, out of range the nearest limit).
    //
    // MIDI: each reads its lower-camel key ("baseNote"), else the older title-case one
    // ("MIDI Base Note"); 0 when neither. A setter stores the lower-camel key only, as a
    // number clamped to 0-127 (notes, velocities) or -50-50 (detune, cents; gain is not
    // clamped); 0 removes both spellings.
    int32_t MIDIBaseNote() const;
    void setMIDIBaseNote(int32_t note);
    int32_t MIDIHighNote() const;
    void setMIDIHighNote(int32_t note);
    int32_t MIDILowNote() const;
    void setMIDILowNote(int32_t note);
    int32_t MIDIHighVelocity() const;
    void setMIDIHighVelocity(int32_t velocity);
    int32_t MIDILowVelocity() const;
    void setMIDILowVelocity(int32_t velocity);
    int32_t detune() const;
    void setDetune(int32_t cents);
    int32_t gain() const;
    void setGain(int32_t gain);

    // Beats per minute from "tempo", else "Tempo"; 0 when absent. Setting stores a 32-bit
    // float under "tempo"; 0, NaN and infinities remove both keys.
    float tempo() const;
    void setTempo(float tempo);
    // The meter, numerator × 256 + denominator; setting 0 removes it. The numerator
    // reads as an arithmetic shift of the signed value, the denominator as the low 8 bits.
    // Setting either part (or both) to 0 removes the meter; setting one part keeps the
    // other, 0 when none is stored (3 then 4 gives 3/4). Denominators are not masked.
    int32_t timeSignature() const;
    void setTimeSignature(int32_t timeSignature);
    int32_t meterNumerator() const;
    int32_t meterDenominator() const;
    void setMeterNumerator(int32_t numerator);
    void setMeterDenominator(int32_t denominator);
    void setMeterNumerator(int32_t numerator, int32_t denominator);
    // The length, bars × 256 + beats; setting 0 removes it.
    int32_t barsBeats() const;
    void setBarsBeats(int32_t barsBeats);
    // The length in eighth notes. A beat of the low byte of "barsBeats" is one beat of
    // the meter, 8 ÷ denominator eighth notes, in both directions (so 6/8 round-trips as
    // 4/4 does). Reading answers 0 without a meter or for denominators above 8. Setting
    // 0 removes the length; without a usable meter (none, numerator not positive,
    // denominator 0 or above 8), for a negative count or one whose bars do not fit in 24
    // bits nothing changes. Counts that fall between beats are truncated to the beat.
    int32_t eighthBeats() const;
    void setEighthBeats(int32_t eighthBeats);
    // The key: semitones above C (0 C ... 11 B); -1 for none. The text form "Key" is read
    // first (VLKeyFormatter; its own leading number when the formatter refuses it).
    // Setting a root note (48 or more) stores note - 48; a negative key removes "key"
    // and "Key"; setting leaves a present "Key" in place.
    int32_t key() const;
    void setKey(int32_t key);
    // Scale type and loop playback type; 0 for none. Read from the texts "Scale" and
    // "Playback Type" first, as the key is; setting 0 removes both spellings.
    int32_t scaleType() const;
    void setScaleType(int32_t scaleType);
    int32_t playbackType() const;
    void setPlaybackType(int32_t playbackType);
    // A tempo from the file's length, meter and eighth beats, brought into 60-240 by
    // doubling or halving; 0 when any of them is missing or gives no finite positive
    // tempo (denominators below 4 or above 8, less than one quarter note).
    float tempoGuess() const { return tempoGuess(m_frames, m_rate); }
    // The same for a file of `frames` frames at `rate`.
    float tempoGuess(uint32_t frames, uint32_t rate) const;
    // Whether any broadcast-wave key ("description" ... "codingHistory") is present.
    bool hasBroadcastWaveMetadata() const;

    // The 'VLmd' archive: one dictionary in typed-stream form. Empty with the error when
    // a value is not property-list data.
    static QByteArray metadataArchive(const QVariantMap &metadata, VLError *error = nullptr);
    // Decodes an archive (bytes after it, such as a pad byte, are ignored) and adds its
    // entries to *metadata, replacing entries of the same key. An archive of nil adds
    // nothing. On damage, or a root that is not a dictionary, answers false with the
    // error (VLAudioFileError -7) and leaves *metadata unchanged.
    static bool addEntriesFromMetadataArchive(const QByteArray &bytes, QVariantMap *metadata,
                                              VLError *error = nullptr);
    // The same into the model's own dictionary.
    bool addMetadataFromArchive(const QByteArray &bytes, VLError *error = nullptr);

    // === In-place updates (VLAudioFileUpdate.cpp) =======================================
    // Write the model's values into every file of the set, beside the untouched samples;
    // containers an update does not handle are left byte for byte as they are. Nothing is
    // lost at any step: a chunk goes in with one positional write, a chunk of another
    // size is appended, the container size corrected and the file synchronised before
    // the old chunk becomes free space; a failed append takes the file back to its old
    // length. A file with bytes past its declared end, or one that would outgrow 32-bit
    // sizes, is refused untouched. An update that changes nothing writes nothing.
    // Each answers false with the first error and still does the set's other files;
    // fileSize follows the first file, and a current waveform-cache entry stays current.
    //
    // The metadata dictionary: AIFF text chunks and 'COMT', WAVE LIST 'INFO' and 'bext',
    // and 'VLmd' for the rest; Sound Designer II as fork resources.
    bool updateMetadataHeader(VLError *error = nullptr);
    // The MIDI keys: AIFF 'INST'; WAVE 'inst' and the pitch fields of an existing 'smpl'.
    bool updateMIDIHeader(VLError *error = nullptr);
    // The musical keys: 'acid' in ACID files, 'basc' in Apple Loops files.
    bool updateBeatsHeader(VLError *error = nullptr);
    // Whether each update writes into files of that format code; the others leave them
    // as they are and answer true.
    static bool canUpdateMetadataHeader(uint32_t format);
    static bool canUpdateMIDIHeader(uint32_t format);
    static bool canUpdateBeatsHeader(uint32_t format);
    // The channels list's analysis record of every file, into the file (an older record
    // there becomes free space) or, where that cannot be, the waveform cache.
    bool writeAnalysisHeader(VLError *error = nullptr);
    // The parts of updateMetadataHeader for one file being updated.
    void updateAIFFMetadataHeader(VLHeaderUpdate &update) const;
    void updateWAVEMetadataHeader(VLHeaderUpdate &update) const;
    // One AIFF text chunk: written in place of the old one, or removed with the key.
    void updateAIFFMetadataBlock(uint32_t type, const QString &key, VLHeaderUpdate &update) const;
    // Appends the LIST 'INFO' entry of the key to `chunk` when the dictionary holds it.
    void appendWAVMetadataType(uint32_t type, const QString &key, VLChunk &chunk) const;
    // Writes end - 8 at byte 4 in the byte order (2 big-endian, else little-endian);
    // false when it does not fit in 32 bits.
    static bool updateIFFSize(VLFile &file, uint64_t end, int32_t byteOrder, VLError *error = nullptr);
    // The analysis record (full channel states) of those channels; empty with the error
    // when it cannot be archived.
    QByteArray analysisDataForChannels(const VLIndexSet &channels, VLError *error = nullptr) const;
