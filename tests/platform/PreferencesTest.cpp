/*
 * Checks Preferences against a private home from TempHome: the default of each setting, the
 * settings file's place under the XDG config home, and that writes survive a new instance and emit
 * `changed` with the key's name. It also checks that the file and the folders created for it get
 * owner-only permissions under umask 022 and 0, and that wider modes are narrowed at the next
 * start while the values are kept. A hand-edited slice length outside the accepted range reads as
 * the default, and its raw text is reported.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "platform/Preferences.h"
#include "support/ScopedUmask.h"
#include "support/QStringPrinter.h"
#include "support/TempHome.h"

TEST(Preferences, DefaultsOfEverySetting)
{
    TempHome home;
    Preferences prefs;
    EXPECT_EQ(prefs.apiKey(), "");
    EXPECT_EQ(prefs.dashScopeApiKey(), "");
    EXPECT_EQ(prefs.deepSeekApiKey(), "");
    EXPECT_EQ(prefs.asrModel(), "gpt-4o-mini-transcribe");
    EXPECT_EQ(prefs.postProcessModel(), "gpt-4o-mini");
    EXPECT_TRUE(prefs.postProcessPrompt().startsWith("You are a text polishing assistant."));
    EXPECT_TRUE(prefs.postProcessPrompt().endsWith("do NOT translate"));
    EXPECT_EQ(prefs.shortcut(), QString::fromUtf8("⌘ ⇧ E"));
    EXPECT_EQ(prefs.sliceDuration(), 30);
    EXPECT_TRUE(prefs.showFloatingPanel());
    EXPECT_TRUE(prefs.debugMode());
    // With nobody signed in, the current user is "local".
    EXPECT_EQ(prefs.currentUserId(), "local");
    EXPECT_FALSE(prefs.enableSync());
    EXPECT_FALSE(prefs.appLanguage().has_value());
    EXPECT_FALSE(prefs.floatingPanelX().has_value());
    EXPECT_FALSE(prefs.floatingPanelY().has_value());
}

TEST(Preferences, FileLivesUnderXdgConfigAndIsPrivate)
{
    TempHome home;
    Preferences prefs;
    EXPECT_EQ(prefs.filePath(), home.configHome() + "/Talvex/Talvex.conf");
    // A write is needed before stat, so that the file exists on disk.
    prefs.setValue(PrefKey::apiKey, "sk-secret");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(prefs.filePath()).constData(), &st), 0);
    // Only the permission bits are compared; 0600 is owner read and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(QFile(prefs.filePath()).open(QIODevice::ReadOnly));
}

TEST(Preferences, WritesSurviveAReopenAndAnnounceTheirKey)
{
    TempHome home;
    {
        Preferences prefs;
        QSignalSpy spy(&prefs, &Preferences::changed);
        prefs.setValue(PrefKey::shortcut, QString::fromUtf8("⌃ ⌥ Space"));
        prefs.setValue(PrefKey::sliceDuration, 45);
        prefs.setValue(PrefKey::floatingPanelX, 12.5);
        prefs.setValue(PrefKey::enableSync, true);
        prefs.remove(PrefKey::apiKey);
        // Four writes and one remove give five signals, in the order of the calls.
        ASSERT_EQ(spy.count(), 5);
        EXPECT_EQ(spy.at(0).at(0).toString(), "shortcut");
        EXPECT_EQ(spy.at(4).at(0).toString(), "apiKey");
    }
    Preferences reopened;
    EXPECT_EQ(reopened.shortcut(), QString::fromUtf8("⌃ ⌥ Space"));
    EXPECT_EQ(reopened.sliceDuration(), 45);
    EXPECT_EQ(reopened.floatingPanelX(), 12.5);
    EXPECT_TRUE(reopened.enableSync());
    // After the remove, enableSync reads as its default, false.
    reopened.remove(PrefKey::enableSync);
    EXPECT_FALSE(reopened.enableSync());
    EXPECT_FALSE(reopened.contains(PrefKey::enableSync));
}

// The settings file holds the API keys and the backend session: its folder,
// and the folders made on the way to it, are the user's alone whatever the
// umask, and so is the file from its first byte. What an earlier version left
// wider is narrowed at the next start, its settings kept.
TEST(Preferences, TheFolderAndTheFileArePrivateUnderAnyUmask)
{
    // 022 is a common umask and 0 grants every bit; the folders and the file must come out the
    // same under both.
    for (const mode_t mask : {mode_t(022), mode_t(0)}) {
        SCOPED_TRACE(mask);
        TempHome home;
        const ScopedUmask umask(mask);
        const QString configHome = home.path() + "/made/config";
        const QString folder = configHome + "/Talvex";
        {
            // The path lies in folders that do not exist yet, and each one made on the way must be
            // 0700.
            const Preferences fresh(folder + "/Talvex.conf");
            for (const QString& made : {home.path() + "/made", configHome, folder})
                EXPECT_EQ(permissionBits(made), 0700) << made.toStdString();
            EXPECT_EQ(permissionBits(folder + "/Talvex.conf"), 0600);
        }

        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(folder + "/Talvex.conf").constData(), 0644), 0);
        {
            Preferences earlier(folder + "/Talvex.conf");
            earlier.setValue(PrefKey::apiKey, "sk-kept");
        }
        // The modes are widened again after the write, so the next instance meets wide modes and
        // must narrow them while keeping the key.
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(folder + "/Talvex.conf").constData(), 0644), 0);
        const Preferences mended(folder + "/Talvex.conf");
        EXPECT_EQ(permissionBits(folder), 0700);
        EXPECT_EQ(permissionBits(folder + "/Talvex.conf"), 0600);
        EXPECT_EQ(mended.apiKey(), "sk-kept");
    }
}

// The settings file may be edited by hand. A slice length the settings
// screen does not offer reads as the default: a huge one overflows the slice
// timer into a slice per event-loop pass, a negative one never slices.
TEST(Preferences, ASliceLengthOutsideTheScreensRangeReadsAsTheDefault)
{
    const struct {
        const char* written;   // the line's value in the file; null: no line
        int used;
        std::optional<QString> unusable;
    } cases[] = {
        {nullptr, 30, std::nullopt},
        {"15", 15, std::nullopt},
        {"45", 45, std::nullopt},
        {"300", 300, std::nullopt},
        {"14", 30, "14"},
        {"301", 30, "301"},
        {"0", 30, "0"},
        {"-30", 30, "-30"},
        {"536870912", 30, "536870912"},
        {"99999999999", 30, "99999999999"},
        {"sixty", 30, "sixty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written ? c.written : "no line");
        TempHome home;
        const QString path = home.configHome() + "/Talvex/Talvex.conf";
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General]\napiKey=sk-hand-edited\n");
        if (c.written)
            file.write(QByteArray("sliceDuration=") + c.written + "\n");
        file.close();

        // Built without a path, it reads the file just written under the XDG config home.
        const Preferences prefs;
        ASSERT_EQ(prefs.apiKey(), "sk-hand-edited") << "the file was read";
        EXPECT_EQ(prefs.sliceDuration(), c.used);
        // unusableSliceDuration gives the raw text of a rejected line and nothing when the line is
        // absent or accepted; 15 and 300 are the accepted ends, since 14 and 301 fall back to 30.
        EXPECT_EQ(prefs.unusableSliceDuration(), c.unusable);
    }
}
