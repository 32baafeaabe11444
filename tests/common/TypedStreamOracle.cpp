/*
 * Has node-typedstream decode archives in a node process and brings both its answer and the
 * expected QVariants to one JSON form, so that a test can compare them. decodeTypedStreams writes
 * the script and the archives to a temporary folder, runs node once over all of them and parses
 * what it prints. typedStreamOracleJson builds the expected side and has to follow the script's
 * norm() key for key: a change to the shape in one needs the same change in the other. The
 * availability checks come first, as the decoding itself does not repeat them.
 */
#include "TypedStreamOracle.h"

#include "ZarvoTest.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace ZarvoTest {

namespace {

// Used both as the place to look for the installed package and as the path the script hands to
// require().
QString oracleDir()
{
    return ZarvoTest::sourcePath(QStringLiteral("tools/oracles/node_modules/node-typedstream"));
}

// Decodes each file with node-typedstream and prints, per file, the values of every
// group in a neutral JSON form. node-typedstream 1.4.1 reads a 4-byte integer from only
// 2 bytes and the doubles of little-endian streams in big-endian order; the script
// replaces those two readers with correct ones so the rest of its decoder (groups,
// references, class chains, the Foundation classes) can be compared.
const char kOracleScript[] = R"JS(
const path = process.argv[2];
const ts = require(path);
const stream = require(path + '/dist/stream.js');
const R = stream.TypedStreamReader.prototype;
const readInteger = R.readInteger;
R.readInteger = function (signed, head) {
    head = this.readHeadByte(head);
    if (head === -126) {
        const b = this.readExact(4);
        if (this.byteOrder === 'LE') return signed ? b.readInt32LE() : b.readUInt32LE();
        return signed ? b.readInt32BE() : b.readUInt32BE();
    }
    return readInteger.call(this, signed, head);
};
R.readDouble = function (head) {
    head = this.readHeadByte(head);
    if (head === -125) {
        const b = this.readExact(8);
        return this.byteOrder === 'LE' ? b.readDoubleLE() : b.readDoubleBE();
    }
    return this.readInteger(true, head);
};
function norm(v) {
    if (v === undefined || v === null) return null;
    if (Buffer.isBuffer(v)) return { bytes: v.toString('hex') };
    if (typeof v === 'number' || typeof v === 'string') return v;
    switch (v.constructor && v.constructor.name) {
    case 'NSString': case 'NSMutableString': return { s: v.string };
    case 'NSNumber': return { n: String(v.typeEncoding), v: v.value };
    case 'NSData': case 'NSMutableData': return { data: Buffer.from(v.data).toString('hex') };
    case 'NSArray': case 'NSMutableArray':
        return { a: v.elements.map(norm), firstTwoIdentical: v.elements.length >= 2 && v.elements[0] === v.elements[1] };
    case 'NSDictionary': case 'NSMutableDictionary':
        return { d: [...v.contents.entries()].map(([k, x]) => [norm(k), norm(x)]) };
    case 'NSDate': return { date: v.absoluteReferenceDateOffset };
    case 'CArray': return { carray: v.elements.map(norm) };
    default: return { unknown: v.constructor ? v.constructor.name : typeof v };
    }
}
const out = [];
for (const file of process.argv.slice(3)) {
    const groups = ts.Unarchiver.open(require('fs').readFileSync(file)).decodeAll();
    out.push(groups.map((g) => g.values.map(norm)));
}
process.stdout.write(JSON.stringify(out));
)JS";

} // namespace

// Looks only for the program and the package's package.json; nothing is run, so this does not
// prove that the package loads.
bool typedStreamOracleAvailable()
{
    return haveProgram(QStringLiteral("node")) && QFileInfo::exists(oracleDir() + QStringLiteral("/package.json"));
}

// Names the first thing missing, or gives an empty string when both are there. node is tested
// first, so the second test can fail only for the package.
std::string missingTypedStreamOracle()
{
    if (!haveProgram(QStringLiteral("node")))
        return "node";
    if (!typedStreamOracleAvailable())
        return "node-typedstream (tools/oracles: run scripts/install-deps)";
    return {};
}

// Numbers carry their type code in "n" beside the value, so an int 5 and a short 5 give different
// JSON and a wrong type shows up as a mismatch. Maps and lists recurse.
QJsonValue typedStreamOracleJson(const QVariant &v)
{
    // The script's norm() gives null for undefined and null alike.
    if (!v.isValid())
        return QJsonValue::Null;
    switch (v.metaType().id()) {
    case QMetaType::QString: return QJsonObject{{"s", v.toString()}};
    // Shares the code "c" with SChar below, so true and a signed char of 1 give the same object.
    case QMetaType::Bool: return QJsonObject{{"n", "c"}, {"v", v.toBool() ? 1 : 0}};
    case QMetaType::Int: return QJsonObject{{"n", "i"}, {"v", v.toInt()}};
    case QMetaType::UInt: return QJsonObject{{"n", "I"}, {"v", double(v.toUInt())}};
    case QMetaType::Short: return QJsonObject{{"n", "s"}, {"v", v.toInt()}};
    case QMetaType::UShort: return QJsonObject{{"n", "S"}, {"v", v.toInt()}};
    case QMetaType::SChar: return QJsonObject{{"n", "c"}, {"v", v.toInt()}};
    case QMetaType::UChar: return QJsonObject{{"n", "C"}, {"v", v.toInt()}};
    // A double holds integers exactly only up to 2^53, so larger values may round:
    // 9007199254740993 becomes 9007199254740992.
    case QMetaType::LongLong: return QJsonObject{{"n", "q"}, {"v", double(v.toLongLong())}};
    case QMetaType::ULongLong: return QJsonObject{{"n", "Q"}, {"v", double(v.toULongLong())}};
    case QMetaType::Float: return QJsonObject{{"n", "f"}, {"v", double(v.toFloat())}};
    case QMetaType::Double: return QJsonObject{{"n", "d"}, {"v", v.toDouble()}};
    // toHex() writes lower case, as the script's toString('hex') does: the bytes 0A FF become
    // "0aff".
    case QMetaType::QByteArray: return QJsonObject{{"data", QString::fromLatin1(v.toByteArray().toHex())}};
    case QMetaType::QDateTime:
        // Moves Qt's milliseconds since 1970 to the base of the script's
        // absoluteReferenceDateOffset, in seconds: 978307201500 becomes 1.5.
        return QJsonObject{{"date", double(v.toDateTime().toMSecsSinceEpoch() - 978307200000LL) / 1000.0}};
    case QMetaType::QVariantMap: {
        QJsonArray pairs;
        // A QVariantMap iterates in key order, so the pairs come out sorted by key, whereas the
        // script lists them in the order of its own container.
        const QVariantMap m = v.toMap();
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            pairs.append(QJsonArray{typedStreamOracleJson(it.key()), typedStreamOracleJson(it.value())});
        return QJsonObject{{"d", pairs}};
    }
    // Lists come here, and so does a type without a case above; one that does not convert to a
    // list gives an empty "a".
    default: {
        QJsonArray items;
        const QVariantList l = v.toList();
        for (const QVariant &e : l)
            items.append(typedStreamOracleJson(e));
        // The script asks whether the first two elements are the same object. A QVariant has no
        // such identity, so equal strings stand for it here: two equal strings give true, two
        // equal numbers false.
        return QJsonObject{{"a", items}, {"firstTwoIdentical", l.size() >= 2 && l[0] == l[1]
                                                                   && l[0].metaType().id() == QMetaType::QString}};
    }
    }
}

// Entry i of the result belongs to archives[i]. On failure only *why is set and *result keeps its
// old value.
bool decodeTypedStreams(const std::vector<QByteArray> &archives, QJsonArray *result, std::string *why)
{
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("oracle"));
    const QString script = dir + QStringLiteral("/decode.js");
    ZarvoTest::writeFile(script, kOracleScript);
    // The order is fixed by the script: node puts the script itself at argv[1], the package path
    // is read from argv[2] and the archives from argv[3] on.
    QStringList args{script, oracleDir()};
    for (size_t i = 0; i < archives.size(); ++i) {
        const QString file = dir + QStringLiteral("/archive%1.bin").arg(i);
        ZarvoTest::writeFile(file, archives[i]);
        args << file;
    }
    // The script prints once, after the last file, so an exception on one archive fails the whole
    // batch.
    const ZarvoTest::ProcessResult r = ZarvoTest::run(QStringLiteral("node"), args);
    if (r.exitCode != 0) {
        *why = r.err.toStdString();
        return false;
    }
    *result = QJsonDocument::fromJson(r.out).array();
    // True means that node exited with 0. Output that is not a JSON array leaves *result empty, so
    // its size is worth checking against archives.
    return true;
}

} // namespace ZarvoTest
