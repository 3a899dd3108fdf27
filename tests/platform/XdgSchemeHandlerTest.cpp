/*
 * Checks XdgSchemeHandler against the real xdg-mime, run on a TempHome whose share folder SetUp
 * makes the only system data folder through XDG_DATA_DIRS. Each test arranges entries and defaults
 * with the helpers below, runs ensureRegistered() through runTask, and then asks xdg-mime which
 * entry it names and reads the files the handler left behind. The cases register this program when
 * the scheme is unclaimed or its handler cannot start. They leave a working or installed entry as
 * it stands and install the icon the entry names. They also report a failing xdg-mime, an
 * unwritable icon folder or a program path holding a control character.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <functional>
#include <gtest/gtest.h>

#include "platform/ProgramIcon.h"
#include "platform/XdgSchemeHandler.h"
#include "support/QStringPrinter.h"
#include "support/RunTask.h"
#include "support/TempHome.h"

using Outcome = XdgSchemeHandler::Outcome;

namespace {

// The real xdg-mime on a private home: what it names as the handler.
QString registeredHandler()
{
    // Asks the xdg-mime found on PATH which entry is the default for the scheme, so a test checks
    // what the desktop would pick and not what the handler claims.
    QProcess query;
    query.start("xdg-mime", {"query", "default", XdgSchemeHandler::kMimeType});
    // A hung xdg-mime gets 10 s; whatever it printed by then is read, and trimming drops the line
    // break, so an empty string means no handler is named.
    query.waitForFinished(10000);
    return QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed();
}

void writeFile(const QString& path, const QByteArray& text, bool executable = false)
{
    // Creates every missing parent folder first, so a case can write deep paths such as the system
    // applications folder without preparing them.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // An ASSERT in a void helper ends only the helper; the calling test records the failure and
    // keeps running.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    // Only the owner's execute bit is added, which is enough for the test's scripts to run as the
    // program or as xdg-mime.
    if (executable)
        file.setPermissions(file.permissions() | QFile::ExeOwner);
}

// Builds a minimal entry claiming the talvex scheme. %u is where the desktop passes the link, so
// entryNaming("sh") gives "Exec=sh %u". The program may be a bare name looked up on PATH or an
// absolute path.
QString entryNaming(const QString& program)
{
    return "[Desktop Entry]\nType=Application\nName=Someone\nExec=" + program
        + " %u\nMimeType=x-scheme-handler/talvex;\n";
}

void makeDefault(const QString& entry)
{
    // Sets the default the way a user or another installer would; a non-zero exit fails here
    // instead of leaving a case that tests nothing.
    ASSERT_EQ(QProcess::execute("xdg-mime", {"default", entry, XdgSchemeHandler::kMimeType}), 0);
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty, so a comparison with a file that must exist
    // needs a non-empty check beside it.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// Gives each test a fresh TempHome with two executable programs and XDG_DATA_DIRS pointed into it,
// so the machine's installed entries are out of xdg-mime's reach.
class XdgSchemeHandlerTest : public testing::Test
{
public:
    // The user's folder, where the handler's own talvex.desktop is expected.
    QString applications() const { return home.dataHome() + "/applications"; }
    // The system's applications folder, where a package installs its entry.
    QString systemApplications() const { return home.path() + "/share/applications"; }
    // Where the icon theme looks up the entry's Icon=talvex for the user.
    QString icon() const { return home.dataHome() + "/icons/hicolor/scalable/apps/talvex.svg"; }
    // The bytes the handler is expected to copy as the icon; empty if the resource cannot be read.
    QByteArray programIcon() const { return readAll(ProgramIcon::kResource); }
    // Only the program is set; xdgMime and iconsFolder keep their defaults unless a test overrides
    // them.
    XdgSchemeHandlerSetup setup() const
    {
        XdgSchemeHandlerSetup s;
        s.program = program;
        return s;
    }

    // Declared before program and installedProgram, whose initialisers call home.path(). Members
    // are built in declaration order, so moving this below them would build those paths from an
    // unconstructed home.
    TempHome home;
    // A program that exists.
    QString program = home.path() + "/apps/talvex";
    // The program of an installation, which exists too.
    QString installedProgram = home.path() + "/prefix/bin/talvex";
    // Both programs must exist and be executable before any case runs, because an entry naming a
    // missing program counts as unusable here.
    void SetUp() override
    {
        writeFile(program, "#!/bin/sh\n", true);
        writeFile(installedProgram, "#!/bin/sh\n", true);
        // Keeps the caller's value for TearDown, then makes home/share the only system data
        // folder; systemApplications() lies under it.
        m_dataDirs = qgetenv("XDG_DATA_DIRS");
        qputenv("XDG_DATA_DIRS", QFile::encodeName(home.path() + "/share"));
    }
    void TearDown() override { qputenv("XDG_DATA_DIRS", m_dataDirs); }

private:
    QByteArray m_dataDirs;
};

// In each case the scheme is either unclaimed or claimed by an entry that cannot start. The
// handler must write its own entry in the user's folder, make it the default and install the icon,
// and a second handler must then find it registered.
TEST_F(XdgSchemeHandlerTest, RegistersThisProgramWhenNoUsableHandlerIsThere)
{
    // arrange receives the fixture so it can write into its folders; an empty lambda keeps the
    // clean state.
    struct Case
    {
        const char* name;
        std::function<void(XdgSchemeHandlerTest&)> arrange;
    };
    const Case cases[] = {
        {"no handler at all", [](XdgSchemeHandlerTest&) {}},
        {"our entry of a program that was removed",
         [](XdgSchemeHandlerTest& t) {
             // An absolute path that does not exist: the entry carries our file name but cannot
             // start its program.
             writeFile(t.applications() + "/talvex.desktop", entryNaming("/opt/gone/talvex").toUtf8());
             makeDefault("talvex.desktop");
         }},
        {"another entry naming a program not on the path",
         [](XdgSchemeHandlerTest& t) {
             // A bare name is resolved through PATH, where this one is not found.
             writeFile(t.applications() + "/old.desktop", entryNaming("no-such-talvex-program").toUtf8());
             makeDefault("old.desktop");
         }},
        {"a registered entry that no longer exists", [](XdgSchemeHandlerTest&) { makeDefault("vanished.desktop"); }},
        {"an installed entry of a program that was removed",
         [](XdgSchemeHandlerTest& t) {
             // No makeDefault: xdg-mime finds this entry only through XDG_DATA_DIRS, the way it
             // finds a packaged one.
             writeFile(t.systemApplications() + "/talvex.desktop", entryNaming("/opt/gone/talvex").toUtf8());
         }},
        // The desktop finds the user's entry first, whatever the system has.
        {"our entry of a removed program before an installed one",
         [](XdgSchemeHandlerTest& t) {
             // The two folders hold the same file name and the user's copy hides the system's. So
             // although the system copy names an existing program, the handler must rewrite the
             // user's copy, as the desktopFilePath check below expects.
             writeFile(t.applications() + "/talvex.desktop", entryNaming("/opt/gone/talvex").toUtf8());
             writeFile(t.systemApplications() + "/talvex.desktop", entryNaming(t.installedProgram).toUtf8());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no entries, no icon and no user default. xdg-mime default records
        // its choice in mimeapps.list in the config home, so removing that file forgets the
        // previous case's default.
        QDir(applications()).removeRecursively();
        QDir(systemApplications()).removeRecursively();
        QDir(home.dataHome() + "/icons").removeRecursively();
        QFile::remove(home.configHome() + "/mimeapps.list");
        c.arrange(*this);

        XdgSchemeHandler handler(setup());
        // ensureRegistered() yields a task; runTask gives an optional that must hold a result
        // before ok() and value() are read.
        const auto outcome = runTask(handler.ensureRegistered(), 20000);
        ASSERT_TRUE(outcome.has_value());
        ASSERT_TRUE(outcome->ok()) << outcome->error().toStdString();
        EXPECT_EQ(outcome->value(), Outcome::registered);
        EXPECT_EQ(handler.desktopFilePath(), applications() + "/talvex.desktop");
        EXPECT_EQ(registeredHandler(), "talvex.desktop");

        QFile entry(applications() + "/talvex.desktop");
        ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(entry.readAll());
        // The entry must run this test's program with the link, e.g. "<home>/apps/talvex %u", not
        // a program from the arranged entries.
        EXPECT_TRUE(text.contains("\nExec=" + program + " %u\n")) << text.toStdString();
        EXPECT_TRUE(text.contains("\nMimeType=x-scheme-handler/talvex;\n")) << text.toStdString();
        EXPECT_TRUE(text.contains("\nIcon=talvex\n")) << text.toStdString();
        // Guards the next comparison: without the resource both sides would be empty and equal.
        ASSERT_FALSE(programIcon().isEmpty());
        EXPECT_EQ(handler.installIcon(), std::nullopt);
        EXPECT_EQ(readAll(icon()), programIcon());

        // Now usable: the next sign-in changes nothing.
        const auto again = runTask(XdgSchemeHandler(setup()).ensureRegistered(), 20000);
        // A fresh handler on the state just left must find nothing to do, so repeated sign-ins do
        // not rewrite the entry.
        ASSERT_TRUE(again && again->ok());
        EXPECT_EQ(again->value(), Outcome::alreadyRegistered);
    }
}

// An installed entry, of a package or of `make install`, is registered as it
// stands, also where xdg-mime names another handler first: no second entry
// names this program beside it or in its place.
TEST_F(XdgSchemeHandlerTest, AnInstalledEntryIsRegisteredAsItStands)
{
    // The install quotes a program whose path holds characters the Exec line
    // reserves, and escapes some of them twice.
    const QString odd = home.path() + "/opt/Talvex $1 100%/bin/talvex";
    writeFile(odd, "#!/bin/sh\n", true);
    // The Exec line an install writes for that path. The whole path is in double quotes and % is
    // doubled as the field-code escape. $ gets two backslashes, one for the quoting and one
    // escaping that backslash in the entry's string; the C++ literal "\\\\$1" yields \\$1.
    const QString oddExec = "\"" + home.path() + "/opt/Talvex \\\\$1 100%%/bin/talvex\"";
    struct Case
    {
        const char* name;
        QString folder;
        QString exec;
        bool leftover;   // an older handler of a removed program, which xdg-mime names first
        Outcome outcome;
    };
    // The first two cases have a leftover that xdg-mime names first, so the handler must set the
    // default and reports registered. The quoted case has none: xdg-mime already names the
    // installed talvex.desktop and the outcome is alreadyRegistered.
    const Case cases[] = {
        {"in the system's folder", systemApplications(), installedProgram, true, Outcome::registered},
        {"in the user's folder, as make install puts it", applications(), installedProgram, true,
         Outcome::registered},
        {"under a path its Exec line quotes", systemApplications(), oddExec, false, Outcome::alreadyRegistered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(applications()).removeRecursively();
        QDir(systemApplications()).removeRecursively();
        QFile::remove(home.configHome() + "/mimeapps.list");
        const QByteArray installed = entryNaming(c.exec).toUtf8();
        writeFile(c.folder + "/talvex.desktop", installed);
        // The files the user's folder may hold afterwards are only the ones the case itself wrote,
        // so any extra entry from the handler fails the check below.
        QStringList userEntries = c.folder == applications() ? QStringList{"talvex.desktop"} : QStringList{};
        if (c.leftover) {
            writeFile(applications() + "/old.desktop", entryNaming("/opt/gone/talvex").toUtf8());
            // No makeDefault: the assertion shows that xdg-mime already prefers this user entry
            // over the installed one.
            ASSERT_EQ(registeredHandler(), "old.desktop");
            // entryList sorts by name by default, and "old.desktop" sorts before "talvex.desktop",
            // hence prepend.
            userEntries.prepend("old.desktop");
        }

        XdgSchemeHandler handler(setup());
        const auto outcome = runTask(handler.ensureRegistered(), 20000);
        ASSERT_TRUE(outcome && outcome->ok()) << (outcome ? outcome->error().toStdString() : "no result");
        EXPECT_EQ(outcome->value(), c.outcome);
        EXPECT_EQ(registeredHandler(), "talvex.desktop");
        // The handler adopts the installed entry's path instead of writing its own.
        EXPECT_EQ(handler.desktopFilePath(), c.folder + "/talvex.desktop");
        // Byte for byte, odd escaping included: the handler must not rewrite an entry it did not
        // write.
        EXPECT_EQ(readAll(c.folder + "/talvex.desktop"), installed);
        EXPECT_EQ(QDir(applications()).entryList(QDir::Files), userEntries);

        const auto again = runTask(XdgSchemeHandler(setup()).ensureRegistered(), 20000);
        ASSERT_TRUE(again && again->ok());
        EXPECT_EQ(again->value(), Outcome::alreadyRegistered);
    }
}

TEST_F(XdgSchemeHandlerTest, AWorkingHandlerOfAnotherInstallationIsLeftAlone)
{
    // "sh" resolves on PATH, so this entry counts as working although it runs another program.
    const QByteArray packaged = entryNaming("sh").toUtf8();   // on the path
    writeFile(applications() + "/packaged-talvex.desktop", packaged);
    makeDefault("packaged-talvex.desktop");

    XdgSchemeHandler handler(setup());
    const auto outcome = runTask(handler.ensureRegistered(), 20000);
    ASSERT_TRUE(outcome && outcome->ok()) << (outcome ? outcome->error().toStdString() : "no result");
    // A working handler of another installation is not replaced, and no entry of ours is written
    // beside it.
    EXPECT_EQ(outcome->value(), Outcome::alreadyRegistered);
    EXPECT_EQ(handler.installIcon(), std::nullopt);
    EXPECT_EQ(registeredHandler(), "packaged-talvex.desktop");
    EXPECT_FALSE(QFile::exists(applications() + "/talvex.desktop"));
    // installIcon() reported no error, yet no icon is there: the icon goes only with an entry of
    // ours.
    EXPECT_FALSE(QFile::exists(icon()));
}

// An entry of ours from a build that wrote no icon: the desktop showed a
// generic one for it until the next sign-in.
TEST_F(XdgSchemeHandlerTest, OurWorkingEntryGetsTheIconItNames)
{
    // Our own entry for the existing program, made the default, with no icon written yet.
    writeFile(applications() + "/talvex.desktop", entryNaming(program).toUtf8());
    makeDefault("talvex.desktop");

    XdgSchemeHandler handler(setup());
    const auto outcome = runTask(handler.ensureRegistered(), 20000);
    ASSERT_TRUE(outcome && outcome->ok()) << (outcome ? outcome->error().toStdString() : "no result");
    // Nothing is re-registered, yet the icon the entry names is installed, and the entry file
    // stays byte for byte.
    EXPECT_EQ(outcome->value(), Outcome::alreadyRegistered);
    EXPECT_EQ(handler.installIcon(), std::nullopt);
    EXPECT_EQ(readAll(applications() + "/talvex.desktop"), entryNaming(program).toUtf8());
    EXPECT_EQ(readAll(icon()), programIcon());
}

// The icon only dresses the entry: one that cannot be written is reported
// and the links work all the same.
TEST_F(XdgSchemeHandlerTest, AnIconThatCannotBeWrittenIsReportedAndTheLinksWorkAllTheSame)
{
    // A file where the icon's folder would be.
    const QString blocked = home.path() + "/not-a-folder";
    // An empty regular file where a folder must go, so creating blocked/apps cannot succeed.
    writeFile(blocked, "");
    XdgSchemeHandlerSetup s = setup();
    s.iconsFolder = blocked + "/apps";

    XdgSchemeHandler handler(s);
    const auto outcome = runTask(handler.ensureRegistered(), 20000);
    ASSERT_TRUE(outcome && outcome->ok()) << (outcome ? outcome->error().toStdString() : "no result");
    // The icon failure does not spoil the outcome: the entry is still written and made the
    // default.
    EXPECT_EQ(outcome->value(), Outcome::registered);
    EXPECT_EQ(registeredHandler(), "talvex.desktop");
    EXPECT_EQ(handler.installIcon(), "cannot create the folder " + blocked + "/apps");
}

TEST_F(XdgSchemeHandlerTest, AnXdgMimeThatCannotRunOrFailsIsReportedAsSuch)
{
    const QString failing = home.path() + "/failing-xdg-mime";
    // Prints to stderr and exits 4, so the handler's error must carry both the exit code and that
    // text.
    writeFile(failing, "#!/bin/sh\necho 'no desktop database' >&2\nexit 4\n", true);
    // Answers the query, refuses to set a default.
    const QString refusing = home.path() + "/refusing-xdg-mime";
    // Answers the query with no output and success, so the handler goes on to set the default.
    // That call exits 5 with nothing on stderr, so its error ends at the exit code.
    writeFile(refusing, "#!/bin/sh\n[ \"$1\" = query ] && exit 0\nexit 5\n", true);

    struct Case
    {
        QString xdgMime;
        QString error;
    };
    // Each expected error begins with the command line that failed; startsWith lets the handler
    // add more text after it.
    const Case cases[] = {
        {home.path() + "/missing-xdg-mime",
         home.path() + "/missing-xdg-mime query default x-scheme-handler/talvex could not be run (no such program); "
                       "is xdg-utils installed?"},
        {failing, failing + " query default x-scheme-handler/talvex failed with exit code 4: no desktop database"},
        {refusing, refusing + " default talvex.desktop x-scheme-handler/talvex failed with exit code 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xdgMime.toStdString());
        XdgSchemeHandlerSetup s = setup();
        s.xdgMime = c.xdgMime;
        const auto outcome = runTask(XdgSchemeHandler(s).ensureRegistered(), 20000);
        ASSERT_TRUE(outcome.has_value());
        ASSERT_FALSE(outcome->ok());
        EXPECT_TRUE(outcome->error().startsWith(c.error)) << outcome->error().toStdString();
    }
}

// A line break in the program's path would end the Exec line and start
// another line of the entry's own (a second Exec=, say): no entry is written
// and no handler registered for such a path.
TEST_F(XdgSchemeHandlerTest, AProgramPathWithAControlCharacterIsRefused)
{
    // One path for each kind of control character. A line feed or carriage return would split the
    // Exec line; tab, DEL, the C1 control NEL and NUL are refused alike.
    const QString cases[] = {
        program + "\nExec=/tmp/other %u",
        program + "\rExec=/tmp/other",
        home.path() + "/apps/tal\tvex",
        home.path() + "/apps/tal\x7fvex",
        home.path() + QString::fromUtf8("/apps/tal\u0085vex"),   // NEL
        home.path() + QString(QChar(0)) + "/apps/talvex",
    };
    for (const QString& path : cases) {
        SCOPED_TRACE(path.toStdString());
        XdgSchemeHandlerSetup s = setup();
        s.program = path;
        const auto outcome = runTask(XdgSchemeHandler(s).ensureRegistered(), 20000);
        ASSERT_TRUE(outcome.has_value());
        ASSERT_FALSE(outcome->ok());
        // Each path gets the same message. Nothing is written and xdg-mime still names no handler,
        // so one refused case cannot affect the next.
        EXPECT_EQ(outcome->error(), "this program's path holds a control character, which a desktop entry cannot name");
        EXPECT_FALSE(QFile::exists(applications() + "/talvex.desktop"));
        EXPECT_EQ(registeredHandler(), "");
    }
}
