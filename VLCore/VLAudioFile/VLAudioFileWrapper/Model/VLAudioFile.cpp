#include "VLAudioFile.h"

#include "VLAudioBuffer.h"
#include "VLAudioFileError.h"
#include "VLAudioFileInternal.h"
#include "VLByteOrder.h"
#include "VLChannelsList.h"
#include "VLConverter.h"
#include "VLEditBlock.h"
#include "VLEditList.h"
#include "VLFile.h"
#include "VLFormatters.h"
#include "VLWaveformCache.h"

#include "VLValue.h"

#include "rex/REX.h"

#include <QFileInfo>

#include <algorithm>

#include <cerrno>

namespace {

const QString kCreatingAction = QStringLiteral("Creating the audio file");
const QString kOpeningAction = QStringLiteral("Opening the audio file");

// Attempts at a free temporary name before a copy gives up; every attempt takes a later
// stamp, so this is only reached when the folder is flooded with names.
constexpr int kMaxTempNameAttempts = 10000;
// Numbers tried by duplicateToPath.
constexpr uint32_t kMaxDuplicateNumber = 100000;

bool isExistsError(const VLError &error)
{
    return error.code() == -EEXIST ||
           (error.isInDomain(VLBaseError::instance()) && error.code() == -4);
}

// Bytes per sample of an IFF file's 'COMM' body (the first `length` bytes in `comm`):
// one for mu-law and A-law, the float width, else the whole bytes of its depth.
uint32_t iffBytesPerSample(const uint8_t *comm, qint64 length)
{
    if (length >= 22) {
        switch (VLByteOrder::loadBE32(comm + 18)) {
        case VLFourCC("ulaw"): case VLFourCC("ULAW"): case VLFourCC("alaw"): case VLFourCC("ALAW"):
            return 1;
        case VLFourCC("fl64"): case VLFourCC("FL64"):
            return 8;
        default:
            break;
        }
    }
    const int16_t depth = int16_t(VLByteOrder::loadBE16(comm + 6));
    return depth > 0 ? (uint32_t(depth) + 7) / 8 : 0;
}

// A FORM cut short (a copy or a download that stopped) ends inside its sample chunk.
// Its 'SSND' size then takes the bytes that are there, and the frame count of 'COMM'
// the whole frames among them, so the file opens with what it holds; not a byte is
// removed. Answers whether it changed the file.
bool repairCutSampleChunk(VLFile &file, uint64_t fileLength)
{
    constexpr qint64 kCommRead = 22; // channels, frames, depth, rate, compression type
    uint8_t comm[kCommRead] = {};
    qint64 commBody = -1;
    qint64 commLength = 0;
    uint64_t pos = 12;
    while (pos + 8 <= fileLength) {
        uint8_t head[8];
        if (file.readBufferFromPosition(head, 8, qint64(pos)) != 8)
            return false;
        const uint32_t type = VLByteOrder::loadBE32(head);
        const uint64_t size = VLByteOrder::loadBE32(head + 4);
        const uint64_t body = pos + 8;
        if (type == VLFourCC("COMM") && commBody < 0) {
            commLength = file.readBufferFromPosition(comm, std::min<qint64>(kCommRead, qint64(size)), qint64(body));
            if (commLength >= 8)
                commBody = qint64(body);
        }
        if (body + size <= fileLength) {
            pos = body + size + (size & 1);
            continue;
        }
        // The chunk runs past the end: only a sample chunk after its 'COMM' is mended.
        if (type != VLFourCC("SSND") || commBody < 0 || fileLength < body + 8)
            return false;
        const int16_t channels = int16_t(VLByteOrder::loadBE16(comm));
        const uint32_t bytes = iffBytesPerSample(comm, commLength);
        if (channels <= 0 || bytes == 0)
            return false;
        const uint64_t present = fileLength - body;
        const uint64_t frames = (present - 8) / (uint64_t(channels) * bytes);
        uint8_t field[4];
        VLByteOrder::storeBE32(field, uint32_t(present));
        if (!file.writeBufferToPosition(field, 4, qint64(pos + 4)))
            return false;
        if (frames < VLByteOrder::loadBE32(comm + 2)) {
            VLByteOrder::storeBE32(field, uint32_t(frames));
            if (!file.writeBufferToPosition(field, 4, commBody + 2))
                return false;
        }
        return true;
    }
    return false;
}

QString tempName(qint64 stamp, const QString &extension)
{
    QString name = QStringLiteral("TWTemp_") + QString::number(stamp);
    if (!extension.isEmpty())
        name += QLatin1Char('.') + extension;
    return name;
}

} // namespace

// ------------------------------------------------------------------------ format table

const std::array<VLAudioFileTypes::FormatInfo, 13> &VLAudioFileTypes::formatTable()
{
    static const std::array<FormatInfo, 13> table{{
        {kFormatAIFF, "aif", VLFourCC("AIFF")},
        {kFormatAppleLoops, "aif", VLFourCC("AIFF")},
        {kFormatREX1, "aif", VLFourCC("AIFF")},
        {kFormatReCycle, "rcy", 0},
        {kFormatWAVE, "wav", VLFourCC("WAVE")},
        {kFormatACID, "wav", VLFourCC("WAVE")},
        {kFormatWave64, "w64", 0},
        {kFormatCAF, "caf", 0},
        {kFormatSDII, "sd2", VLFourCC("Sd2f")},
        {kFormatSFIL, "sd", VLFourCC("SFIL")},
        {kFormatAU, "au", VLFourCC("ULAW")},
        {kFormatREX2, "rx2", VLFourCC("REX2")},
        {kFormatTidewell, "tdwl", 0},
    }};
    return table;
}

std::optional<QString> VLAudioFileTypes::extensionForFormat(uint32_t format)
{
    for (const FormatInfo &info : formatTable())
        if (info.format == format)
            return QString::fromLatin1(info.extension);
    return std::nullopt;
}

uint32_t VLAudioFileTypes::typeCodeForFormat(uint32_t format)
{
    for (const FormatInfo &info : formatTable())
        if (info.format == format)
            return info.typeCode;
    return 0;
}

// ------------------------------------------------------------------------ construction

VLAudioFile::VLAudioFile()
    : m_markerList(VLMarkerList::create()), m_sliceList(VLSliceList::create()),
      m_regionList(VLRegionList::create()), m_loopList(VLLoopList::create()),
      m_editList(VLEditList::editList()), m_channelsList(VLChannelsList::create()),
      m_progressDelegate(this)
{
    for (VLLabelList *list : {static_cast<VLLabelList *>(m_markerList.get()),
                              static_cast<VLLabelList *>(m_sliceList.get()),
                              static_cast<VLLabelList *>(m_regionList.get()),
                              static_cast<VLLabelList *>(m_loopList.get())})
        list->setOwner(this);
    m_editList->setProgressDelegate(this);
    m_renderState = std::make_unique<VLAudioFileRenderState>(*this);
    resetBuffers();
}

VLAudioFile::~VLAudioFile()
{
    // The lists may outlive the model (a layer holds them): they must not name it.
    for (VLLabelList *list : {static_cast<VLLabelList *>(m_markerList.get()),
                              static_cast<VLLabelList *>(m_sliceList.get()),
                              static_cast<VLLabelList *>(m_regionList.get()),
                              static_cast<VLLabelList *>(m_loopList.get())})
        if (list && list->owner() == this)
            list->setOwner(nullptr);
    if (m_editList && m_editList->progressDelegate() == m_progressDelegate)
        m_editList->setProgressDelegate(nullptr);
    destroyPlayBuffers();
    releaseREXHandle();
}

std::shared_ptr<VLAudioFile> VLAudioFile::audioFile()
{
    return std::make_shared<VLAudioFile>();
}

std::shared_ptr<VLAudioFile> VLAudioFile::createWithPath(const QString &path, VLError *error)
{
    auto file = std::make_shared<VLAudioFile>();
    if (!file->initWithPath(path, error))
        return nullptr;
    return file;
}

std::shared_ptr<VLAudioFile> VLAudioFile::audioFileWithPath(const QString &path, VLError *error)
{
    return createWithPath(path, error);
}

std::shared_ptr<VLAudioFile> VLAudioFile::createWithAudioFile(const VLAudioFile &other,
                                                              VLError *error)
{
    auto file = std::make_shared<VLAudioFile>();
    if (!file->initWithAudioFile(other, error))
        return nullptr;
    return file;
}

std::shared_ptr<VLAudioFile> VLAudioFile::copy(VLError *error) const
{
    return createWithAudioFile(*this, error);
}

QString VLAudioFile::pathOfWriterResult(uint32_t format, const QString &filePath,
                                        const QStringList &filePaths)
{
    if (format == kFormatTidewell)
        return filePaths.isEmpty() ? QString() : filePaths.last();
    return filePath;
}

bool VLAudioFile::initWithPath(const QString &path, VLError *error)
{
    if (!m_editList || !m_channelsList || !m_markerList || !m_sliceList || !m_regionList ||
        !m_loopList)
        return VLSetError(error, VLAudioFileError::errorWithCode(
                                     VLAudioFileError::InitializationFailed, kCreatingAction));
    m_filename = VLAudioFilename(path);
    const std::shared_ptr<VLFile> file = VLFile::createWithPath(m_filename->path(), error);
    if (!file)
        return false;

    // The file closes on every way out, also when a parser fails.
    struct Closer {
        VLFile &file;
        ~Closer() { file.close(); }
    } closer{*file};

    const qint64 length = file->length(error);
    if (length < 0)
        return false;
    if (length == 0)
        return VLSetError(
            error, VLAudioFileError::errorWithCode(VLAudioFileError::NoData, kOpeningAction));
    m_fileSize = uint64_t(length);

    // A file shorter than four bytes reads as its bytes followed by zeros: no magic
    // matches, and it goes to the parser of last resort like any unknown file.
    uint8_t head[4] = {0, 0, 0, 0};
    if (file->readBufferFromPosition(head, sizeof head, 0, error) < 0)
        return false;
    const uint32_t magic = VLByteOrder::loadBE32(head);

    if (!dispatchToParser(magic, *file, error))
        return false;
    m_creator = file->creatorCode();
    setUpAudioConverter();
    return true;
}

bool VLAudioFile::dispatchToParser(uint32_t magic, VLFile &file, VLError *error)
{
    // Sound Designer II has no magic: its first samples may spell another container's.
    // The type it was written with decides first; without its format resources the bytes do.
    if (file.typeCode() == VLFourCC("Sd2f") && parseSDIIHeader(nullptr))
        return true;
    switch (magic) {
    case VLFourCC("FORM"):
        return parseAIFFHeader(file, error);
    case VLFourCC("RIFF"):
        return parseWAVEHeader(file, error);
    case VLFourCC("riff"):
        return parseWAVE64Header(file, error);
    case VLFourCC("CAT "):
        return parseREX2Header(file, error);
    case VLFourCC(".snd"):
        return parseAUHeader(file, error);
    case VLFourCC("<?xm"):
    case VLFourCC("bpli"):  // a .info saved as a binary property list
        return parseTidewellHeader(error);
    case VLFourCC("caff"):
        return parseCoreAudioHeader(file, error);
    default:
        break;
    }
    // Sound Designer I files start with the 16-bit value 1336.
    if ((magic >> 16) == 0x0538)
        return parseSFILHeader(file, error);
    return parseSDIIHeader(error);
}

bool VLAudioFile::initWithAudioFile(const VLAudioFile &other, VLError *error)
{
    m_filename = other.m_filename;
    m_fileSize = other.m_fileSize;
    m_format = other.m_format;
    m_creator = other.m_creator;
    m_blockSizeByteOrder = other.m_blockSizeByteOrder;
    m_audioDataByteOrder = other.m_audioDataByteOrder;
    m_depth = other.m_depth;
    m_bytesPerSample = other.m_bytesPerSample;
    m_rate = other.m_rate;
    m_numberOfChannels = other.m_numberOfChannels;
    m_frames = other.m_frames;
    m_isFloatingPoint = other.m_isFloatingPoint;
    m_isInterleaved = other.m_isInterleaved;
    m_encoding = other.m_encoding;

    if (other.m_markerList)
        m_markerList->setState(other.m_markerList->state());
    if (other.m_sliceList)
        m_sliceList->setState(other.m_sliceList->state());
    if (other.m_regionList)
        m_regionList->setState(other.m_regionList->state());
    if (other.m_loopList)
        m_loopList->setState(other.m_loopList->state());

    m_metadata = other.m_metadata;
    m_unusedChunkList = other.m_unusedChunkList; // the same chunk objects
    setEditList(other.m_editList ? other.m_editList->copy() : VLEditList::editList());
    m_channelsList = other.m_channelsList ? other.m_channelsList->copy() : VLChannelsList::create();
    m_tempFileList = other.m_tempFileList;
    // A model that was its own delegate gives the copy itself, not a pointer to the
    // source, which may die first.
    setProgressDelegate(other.m_progressDelegate == &other ? this : other.m_progressDelegate);
    // The REX handle stays with the source: the copy never deletes the source's.
    setUpAudioConverter();

    const QStringList sourceTemps = m_tempFileList;
    if (!duplicateTempFiles(error)) {
        // The copies made so far belong to nobody else: remove them, not the source's.
        for (const QString &path : std::as_const(m_tempFileList))
            if (!sourceTemps.contains(path))
                VLFile::deleteFileAtPath(path);
        m_tempFileList.clear();
        return false;
    }
    return true;
}

// ------------------------------------------------------------------------ names and files

QString VLAudioFile::path() const
{
    return m_filename ? m_filename->path() : QString();
}

QString VLAudioFile::displayName() const
{
    return m_filename ? m_filename->displayName() : QString();
}

QString VLAudioFile::pathForChannel(uint32_t channel) const
{
    if (!m_filename)
        return {};
    return m_filename->isSplitFileFormat() ? m_filename->pathForChannel(channel)
                                           : m_filename->path();
}

QStringList VLAudioFile::paths() const
{
    if (!m_filename)
        return {};
    QStringList list;
    const uint32_t count = m_filename->isSplitFileFormat() ? m_filename->numberOfFiles() : 1;
    for (uint32_t i = 0; i < count; ++i)
        list << pathForChannel(i);
    return list;
}

void VLAudioFile::setPath(const QString &path)
{
    const QString old = this->path();
    if (m_editList && !old.isEmpty())
        m_editList->replacePath(old, path);
    m_filename = VLAudioFilename(path);
}

std::optional<VLAudioFilename> VLAudioFile::movedFilename(const QString &path) const
{
    if (!m_filename)
        return std::nullopt;
    return m_filename->filenameMovedToPath(path);
}

std::optional<VLAudioFilename> VLAudioFile::targetFilename(const QString &path) const
{
    if (!m_filename)
        return std::nullopt;
    // A single file goes exactly where it is sent, whatever its new name looks like; a
    // parsed record would turn "kick.L" into a set of one named "kick.*".
    if (!m_filename->isSplitFileFormat())
        return VLAudioFilename(path);
    return movedFilename(path);
}

QStringList VLAudioFile::targetPaths(const VLAudioFilename &target) const
{
    if (m_filename && m_filename->isSplitFileFormat())
        return target.paths();
    return {target.path()};
}

bool VLAudioFile::moveToPath(const QString &path, VLError *error)
{
    const std::optional<VLAudioFilename> moved = targetFilename(path);
    if (!moved)
        return VLSetError(error, VLBaseError::errorWithCode(-1, QStringLiteral("Moving the file")));
    const QStringList from = paths();
    const QStringList to = targetPaths(*moved);
    if (to.size() != from.size())
        return VLSetError(error, VLError::posixError(EINVAL, QStringLiteral("Moving the file"), path));
    for (qsizetype i = 0; i < from.size(); ++i) {
        // movePath serves case-only renames too: it renames only when both names are
        // the same file, and never replaces another file.
        if (!VLFile::movePath(from[i], to[i], error)) {
            // A set split between two names is no set at all: the members already moved
            // go back, newest first.
            for (qsizetype k = i; k-- > 0;)
                if (VLFile::movePath(to[k], from[k]))
                    VLWaveformCache::moveEntry(to[k], from[k]);
            return false;
        }
        VLWaveformCache::moveEntry(from[i], to[i]);
    }
    m_filename = moved;
    return true;
}

bool VLAudioFile::copyToPath(const QString &path, VLError *error)
{
    const std::optional<VLAudioFilename> copied = targetFilename(path);
    if (!copied)
        return VLSetError(error,
                          VLBaseError::errorWithCode(-1, QStringLiteral("Copying the file")));
    const QStringList from = paths();
    const QStringList to = targetPaths(*copied);
    if (to.size() != from.size())
        return VLSetError(error, VLError::posixError(EINVAL, QStringLiteral("Copying the file"), path));
    for (qsizetype i = 0; i < from.size(); ++i) {
        if (!VLFile::copyPath(from[i], to[i], error)) {
            // Half a set is no copy: the members already copied go again.
            for (qsizetype k = i; k-- > 0;) {
                VLFile::deleteFileAtPath(to[k]);
                VLWaveformCache::removeEntryAtPath(to[k]);
            }
            return false;
        }
        VLWaveformCache::copyEntry(from[i], to[i]);
    }
    m_filename = copied;
    return true;
}

QString VLAudioFile::duplicateToPath(const QString &, VLError *error)
{
    if (!m_filename)
        return VLSetError(error,
                          VLBaseError::errorWithCode(-1, QStringLiteral("Copying the file"))),
               QString();
    VLAudioFilename record = *m_filename;
    for (uint32_t number = 0; number < kMaxDuplicateNumber; ++number) {
        record.setNumber(number);
        bool taken = false;
        for (const QString &p : record.paths())
            taken = taken || VLFile::existsAtPath(p);
        if (taken)
            continue;
        const QString target = record.path();
        return copyToPath(target, error) ? target : QString();
    }
    VLSetError(error, VLBaseError::errorWithCode(-4, QStringLiteral("Copying the file")));
    return {};
}

void VLAudioFile::deleteFiles()
{
    for (const QString &p : paths()) {
        VLFile::deleteFileAtPath(p);
        VLWaveformCache::removeEntryAtPath(p);
    }
}

void VLAudioFile::moveToTrash()
{
    const QStringList all = paths();
    VLWaveformCache::removeEntriesAtPaths(all);
    for (const QString &p : all)
        VLFile::trashPath(p);
}

void VLAudioFile::conformHFSType()
{
    const uint32_t type = typeCodeForFormat(m_format);
    if (type == 0)
        return;
    for (const QString &p : paths())
        VLFile::setTypeCode(type, p);
}

QString VLAudioFile::creator() const
{
    return VLCreatorFormatter().stringForObjectValue(QVariant(uint(m_creator)));
}

bool VLAudioFile::setCreator(const QString &creator, VLError *error)
{
    QVariant value;
    QString reason;
    if (!VLCreatorFormatter().getObjectValue(&value, creator, &reason))
        return VLSetError(error, VLError::errorWithReason(-2, QStringLiteral("Setting the creator"), reason));
    const uint32_t code = VLValue::toUInt32(value);
    bool ok = true;
    for (const QString &p : paths())
        ok = VLFile::setCreatorCode(code, p, ok ? error : nullptr) && ok;
    if (ok)
        m_creator = code;
    return ok;
}

// ------------------------------------------------------------------------ temporary files

void VLAudioFile::addTempFile(const QString &path)
{
    if (!path.isEmpty() && !m_tempFileList.contains(path))
        m_tempFileList << path;
}

void VLAudioFile::setAsTemp()
{
    for (const QString &p : paths())
        addTempFile(p);
    if (m_editList) {
        for (const std::shared_ptr<VLEditBlock> &block : m_editList->blocks()) {
            // A link reads another document's part: listing it would let removeTempFiles
            // delete a file this model never owned.
            if (block->sourceType() == VLEditBlock::SourceLink)
                continue;
            block->setSourceType(VLEditBlock::SourceTemporary);
            addTempFile(block->sourcePath());
        }
    }
    m_filename.reset();
}

bool VLAudioFile::duplicateTempFiles(VLError *error)
{
    const QString action = QStringLiteral("Copying the temporary file");
    for (int i = 0; i < m_tempFileList.size(); ++i) {
        const QString old = m_tempFileList[i];
        const QFileInfo info(old);
        const QString folder = info.absolutePath();
        const QString extension = info.suffix();
        // Copies made in the same microsecond (or by another model at the same time) must
        // not collide: every taken name moves the stamp on, and copyPath itself refuses
        // an existing destination.
        qint64 stamp = VLFile::currentMicroseconds();
        QString copied;
        VLError failure;
        for (int attempt = 0; attempt < kMaxTempNameAttempts && copied.isEmpty();
             ++attempt, ++stamp) {
            const QString candidate = folder + QLatin1Char('/') + tempName(stamp, extension);
            if (VLFile::existsAtPath(candidate) ||
                VLFile::existsAtPath(VLFile::sidecarPathForPath(candidate)))
                continue;
            failure = VLError();
            if (VLFile::copyPath(old, candidate, &failure))
                copied = candidate;
            else if (!isExistsError(failure))
                break;
        }
        if (copied.isEmpty()) {
            if (failure.isNull())
                failure = VLBaseError::errorWithCode(-4, action);
            return VLSetError(error, failure);
        }
        if (m_editList)
            m_editList->replacePath(old, copied);
        m_tempFileList[i] = copied;
    }
    return true;
}

void VLAudioFile::removeTempFiles()
{
    for (const QString &p : std::as_const(m_tempFileList))
        VLFile::deleteFileAtPath(p);
    m_tempFileList.clear();
}

// ------------------------------------------------------------------------ sample format

uint32_t VLAudioFile::bytesPerSample() const
{
    const uint32_t declared = (m_depth + 7) / 8;
    return std::max(declared, m_bytesPerSample);
}

VLAudioStreamDescription VLAudioFile::fileStreamDescription() const
{
    VLAudioStreamDescription description;
    description.setRate(m_rate);
    description.setFormat(m_encoding);
    // Samples are left-justified in their containers, so a wider container decodes
    // exactly as an integer of the container's width (24 bits in 4 bytes as 32 bits).
    const bool companded = m_encoding == VLAudioFormatULaw || m_encoding == VLAudioFormatALaw;
    const uint32_t containerBits = bytesPerSample() * 8;
    description.setRange(!companded && containerBits > ((m_depth + 7) / 8) * 8 ? containerBits
                                                                               : m_depth);

    uint32_t flags = VLAudioFormatFlagIsNonInterleaved;
    if (m_isFloatingPoint)
        flags |= VLAudioFormatFlagIsFloat;
    if (m_audioDataByteOrder == 2)
        flags |= VLAudioFormatFlagIsBigEndian;
    // RIFF containers store samples of up to 8 bits unsigned.
    const bool riff =
        m_format == kFormatWAVE || m_format == kFormatACID || m_format == kFormatWave64;
    if (!(riff && !m_isFloatingPoint && bytesPerSample() == 1))
        flags |= VLAudioFormatFlagIsSignedInteger;
    description.setFlags(flags);
    return description;
}

void VLAudioFile::setUpAudioConverter()
{
    VLAudioStreamDescription working;
    working.setRate(m_rate);
    m_fileConverter = VLConverter::createWithSourceFormat(fileStreamDescription(), working);
}

// ------------------------------------------------------------------------ progress

void VLAudioFile::setProgressDelegate(VLProgressDelegate *delegate)
{
    if (!delegate)
        return;
    m_progressDelegate = delegate;
    if (m_editList)
        m_editList->setProgressDelegate(delegate);
}

// ------------------------------------------------------------------------ repair

bool VLAudioFile::repairAtPath(const QString &path)
{
    const std::shared_ptr<VLFile> file = VLFile::createWithPath(path);
    if (!file || !file->isWritable())
        return false;
    const qint64 length = file->length();
    // Too short for a magic and a size field: nothing that could be repaired.
    if (length < 8)
        return false;
    uint8_t head[8];
    if (file->readBufferFromPosition(head, sizeof head, 0) != qint64(sizeof head))
        return false;
    const uint32_t magic = VLByteOrder::loadBE32(head);
    const uint64_t fileLength = uint64_t(length);
    // What a 32-bit size field can say: files longer than that cannot be described.
    const bool fits = fileLength - 8 <= 0xFFFFFFFFull;

    bool changed = false;
    if (magic == VLFourCC("FORM")) {
        const uint64_t declared = uint64_t(VLByteOrder::loadBE32(head + 4)) + 8;
        // A container that fits may still hold a cut sample chunk (a size field that an
        // earlier repair set alone).
        if (fileLength == declared)
            return repairCutSampleChunk(*file, fileLength);
        if (declared != 8 && fileLength > declared) {
            changed = file->setLength(qint64(declared));
        } else if (fits) {
            // The size field alone would leave the sample chunk running past the end.
            const bool mended = repairCutSampleChunk(*file, fileLength);
            uint8_t size[4];
            VLByteOrder::storeBE32(size, uint32_t(fileLength - 8));
            changed = file->writeBufferToPosition(size, 4, 4) || mended;
        }
    } else if (magic == VLFourCC("RIFF")) {
        const uint64_t declared = uint64_t(VLByteOrder::loadLE32(head + 4)) + 8;
        if (fileLength == declared || !fits)
            return false;
        // Trailing bytes become part of the container.
        uint8_t size[4];
        VLByteOrder::storeLE32(size, uint32_t(fileLength - 8));
        changed = file->writeBufferToPosition(size, 4, 4);
    }
    file->close();
    return changed;
}

// ------------------------------------------------------------------------ REX handle

void VLAudioFile::releaseREXHandle()
{
    if (m_rexHandle != 0)
        platform::rex::deleteHandle(m_rexHandle);
    m_rexHandle = 0;
}

// ------------------------------------------------------------------------ seams
//
// The members below belong to extensions that arrive later; each moves to its own source
// file then. Until then they keep the model consistent and honest about what it cannot do.

