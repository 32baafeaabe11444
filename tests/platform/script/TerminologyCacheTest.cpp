// The compiled terminology kept in the cache folder: made once, used while it matches the
// definition, and never trusted when it does not.
#include "ScriptTestSupport.h"
#include "ZarvoTest.h"

#include "script/TerminologyCache.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace platform::script;

namespace {

struct Loaded {
    std::optional<Terminology> terms;
    // Starts as Cache, so a test that expects Definition passes only when the loader has set it.
    TerminologySource source = TerminologySource::Cache;
    QString problem;
};

Loaded load(const QString &definition, const QString &cache)
{
    Loaded l;
    l.terms = loadTerminology(definition, cache, &l.problem, &l.source);
    return l;
}

// The shipped definition copied into a folder of its own, as an installation holds it.
QString installDefinition()
{
    // The tests overwrite the definition, so each works on a copy and the one in resources stays
    // as it is.
    const QString share = ZarvoTest::makeTempDir(QStringLiteral("share"));
    const QString path = share + QStringLiteral("/scripting.xml");
    EXPECT_TRUE(QFile::copy(ZarvoTest::sourcePath(QStringLiteral("resources/scripting.xml")), path));
    return path;
}

} // namespace

TEST(ScriptTerminologyCacheTest, CompiledFormReadsBackAndRefusesEveryCut)
{
    const Terminology &shipped = ScriptTestSupport::shippedTerminology();
    const QByteArray form = shipped.compiledForm();
    // Two terminologies are compared here through their compiled bytes; the command count and an
    // enumerator lookup then show that the reread object also answers queries.
    const auto back = Terminology::fromCompiledForm(form);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->compiledForm(), form);
    EXPECT_EQ(back->commands().size(), shipped.commands().size());
    EXPECT_EQ(back->enumeratorName(shipped.enumerations().first().enumerators.first().code),
              shipped.enumeratorName(shipped.enumerations().first().enumerators.first().code));

    // A small terminology's every prefix, and bytes past its end, are refused.
    const auto small = Terminology::fromPropertyList(QVariantMap{
        {QStringLiteral("application"), QStringLiteral("App")},
        {QStringLiteral("enumerations"),
         QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("codec")},
                                  {QStringLiteral("enumerators"),
                                   QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("Raw")},
                                                            {QStringLiteral("code"), qint64(7)}}}}}}},
        {QStringLiteral("commands"),
         QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("do it")},
                                  {QStringLiteral("code"), QStringLiteral("doIt")},
                                  {QStringLiteral("direct"), QStringLiteral("list of codec")}}}}});
    ASSERT_TRUE(small);
    const QByteArray smallForm = small->compiledForm();
    // The whole form is accepted, so each refusal below comes from the cut, the extra byte or the
    // changed byte alone.
    ASSERT_TRUE(Terminology::fromCompiledForm(smallForm));
    // Runs from no bytes at all to all but the last, so a cut inside a length, a text or a count
    // is tried as well as one between two fields.
    for (qsizetype n = 0; n < smallForm.size(); ++n)
        EXPECT_FALSE(Terminology::fromCompiledForm(QByteArrayView(smallForm).first(n))) << n;
    EXPECT_FALSE(Terminology::fromCompiledForm(smallForm + '\0'));
    // An enumeration index past the enumerations, and a count far beyond the bytes.
    QByteArray badIndex = smallForm;
    // The definition has one enumeration, so an index with 5 in one of its bytes points past it.
    // The position is counted from the end of the form: a change to what is written after the
    // direct type moves it, and this test has to follow.
    badIndex[badIndex.size() - 8] = 5;   // the direct type's enumeration index
    EXPECT_FALSE(Terminology::fromCompiledForm(badIndex));
    QByteArray hugeCount = smallForm;
    // "App" takes 4 bytes of length and 2 for each of its 3 characters, so the count starts at
    // byte 10. Setting its first and last byte, 10 and 13, makes it huge in either byte order, and
    // 0x7F leaves the sign bit clear, so it is not refused merely for being negative.
    hugeCount[qsizetype(4 + 2 * 3)] = char(0x7F);   // the enumerations' count, after "App"
    hugeCount[qsizetype(4 + 2 * 3 + 3)] = char(0x7F);
    EXPECT_FALSE(Terminology::fromCompiledForm(hugeCount));
}

TEST(ScriptTerminologyCacheTest, MadeOnceReusedAndRebuiltWhenTheDefinitionChanges)
{
    const QString definition = installDefinition();
    // Neither of the two folders below the temporary one exists yet, so the first load has to make
    // both before it can store anything.
    const QString cache = ZarvoTest::makeTempDir(QStringLiteral("cache")) + QStringLiteral("/Velmora/Terminology");
    const QByteArray shippedForm = ScriptTestSupport::shippedTerminology().compiledForm();

    Loaded first = load(definition, cache);
    ASSERT_TRUE(first.terms) << first.problem.toStdString();
    EXPECT_EQ(first.source, TerminologySource::Definition);
    const QString file = terminologyCacheFile(definition, cache);
    ASSERT_TRUE(QFile::exists(file));
    // Nothing is written beside the definition.
    EXPECT_EQ(QDir(QFileInfo(definition).absolutePath()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList{QStringLiteral("scripting.xml")});

    Loaded second = load(definition, cache);
    ASSERT_TRUE(second.terms);
    EXPECT_EQ(second.source, TerminologySource::Cache);
    // The terms read from the cache have to equal those read from the definition, byte for byte in
    // compiled form.
    EXPECT_EQ(second.terms->compiledForm(), shippedForm);

    // The same size and the same modification time: only the bytes differ.
    QByteArray changed = ZarvoTest::readFile(definition);
    const qsizetype at = changed.indexOf("change gain");
    ASSERT_GE(at, 0);
    // Both names have 11 characters, which keeps the file's size.
    changed.replace(at, 11, "chunge gain");
    // Taken before the write, which sets a new time, and put back afterwards.
    const QDateTime modified = QFileInfo(definition).lastModified();
    ZarvoTest::writeFile(definition, changed);
    {
        // ReadWrite keeps the contents, where WriteOnly alone would empty the file. The block
        // closes the file before the next load reads it.
        QFile f(definition);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.setFileTime(modified, QFileDevice::FileModificationTime);
    }
    Loaded third = load(definition, cache);
    ASSERT_TRUE(third.terms) << third.problem.toStdString();
    // Size and time cannot tell the two definitions apart, so a cache matched by them would return
    // the old terms here.
    EXPECT_EQ(third.source, TerminologySource::Definition);
    EXPECT_NE(third.terms->commandWithName(QStringLiteral("chunge gain")), nullptr);
    EXPECT_EQ(third.terms->commandWithName(QStringLiteral("change gain")), nullptr);
    // The rebuilt form has replaced the stale one, so the changed definition is compiled only
    // once.
    Loaded fourth = load(definition, cache);
    EXPECT_EQ(fourth.source, TerminologySource::Cache);
    EXPECT_NE(fourth.terms->commandWithName(QStringLiteral("chunge gain")), nullptr);

    // A definition that no longer holds is refused, cache or not.
    ZarvoTest::writeFile(definition, "<plist version=\"1.0\"><dict></dict></plist>");
    // The file is still a well-formed property list but has no application and no commands. The
    // form cached for the earlier definition must not stand in for it.
    Loaded broken = load(definition, cache);
    EXPECT_FALSE(broken.terms);
    EXPECT_FALSE(broken.problem.isEmpty());
}

TEST(ScriptTerminologyCacheTest, DamagedCacheIsIgnoredAndReplaced)
{
    const QString definition = installDefinition();
    const QString cache = ZarvoTest::makeTempDir(QStringLiteral("cache"));
    // Fills the cache; the bytes stored here are the model that every damaged row has to be
    // restored to.
    ASSERT_TRUE(load(definition, cache).terms);
    const QString file = terminologyCacheFile(definition, cache);
    const QByteArray good = ZarvoTest::readFile(file);
    // Leaves room for the edits below, which touch the first 8 bytes, byte 10, the middle and the
    // last 32 bytes.
    ASSERT_GT(good.size(), 200);
    const QByteArray shippedForm = ScriptTestSupport::shippedTerminology().compiledForm();

    QByteArray flipped = good;
    // An exclusive or with a nonzero mask changes the byte whatever it held. With more than 200
    // bytes the middle lies well before the 32 bytes of checksum.
    flipped[good.size() / 2] = char(flipped[good.size() / 2] ^ 0x20);
    QByteArray otherKey = good;
    // Byte 10 follows the 8 bytes of the format mark, which stay intact, so the file still looks
    // like the right format.
    otherKey[10] = char(otherKey[10] ^ 1);
    const struct {
        const char *what;
        QByteArray bytes;
    } rows[] = {
        {"empty", {}},
        {"truncated", good.first(good.size() / 2)},
        {"without its checksum", good.chopped(32)},
        {"a byte changed", flipped},
        {"made from other bytes", otherKey},
        {"another format", QByteArray("ZVTERMS1") + good.mid(8)},
        {"garbage", QByteArray(good.size(), 'x')},
    };
    // Each row damages the stored file, loads once to see it rebuilt from the definition, and
    // loads again to see the new file used. The garbage row has the right size, so length alone
    // does not give it away.
    for (const auto &row : rows) {
        ZarvoTest::writeFile(file, row.bytes);
        const Loaded l = load(definition, cache);
        ASSERT_TRUE(l.terms) << row.what << ": " << l.problem.toStdString();
        EXPECT_EQ(l.source, TerminologySource::Definition) << row.what;
        EXPECT_EQ(l.terms->compiledForm(), shippedForm) << row.what;
        // The rewritten file equals the first one exactly, so nothing that varies between runs,
        // such as a time, may go into it.
        EXPECT_EQ(ZarvoTest::readFile(file), good) << row.what << ": replaced";
        EXPECT_EQ(load(definition, cache).source, TerminologySource::Cache) << row.what;
    }
}

TEST(ScriptTerminologyCacheTest, AnUnwritableCacheFolderStillWorks)
{
    const QString definition = installDefinition();
    const QString root = ZarvoTest::makeTempDir(QStringLiteral("cache"));
    // A file where the folder would go: no user, root included, can make the folder.
    ZarvoTest::writeFile(root + QStringLiteral("/Velmora"), "not a folder");
    const QString cache = root + QStringLiteral("/Velmora/Terminology");
    // The second run shows that nothing was kept from the first: with no stored form, the
    // definition is read again and the result is still complete.
    for (int run = 0; run < 2; ++run) {
        const Loaded l = load(definition, cache);
        ASSERT_TRUE(l.terms) << l.problem.toStdString();
        EXPECT_EQ(l.source, TerminologySource::Definition);
        EXPECT_EQ(l.terms->compiledForm(), ScriptTestSupport::shippedTerminology().compiledForm());
    }
    // A definition that cannot be read says so, cache or not.
    const Loaded missing = load(definition + QStringLiteral(".gone"), cache);
    EXPECT_FALSE(missing.terms);
    EXPECT_TRUE(missing.problem.contains(QStringLiteral("scripting.xml.gone"))) << missing.problem.toStdString();
}
