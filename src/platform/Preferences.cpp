/*
 * Wraps one INI-format QSettings file behind typed readers that fall back to fixed defaults when a
 * key is absent or unusable. Construction makes the folder and the file private before QSettings
 * opens the file. Each write through setValue or remove is synced to disk, the file's permissions
 * are narrowed again, and only then is changed(key) emitted.
 */
#include "platform/Preferences.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "platform/PrivateFiles.h"

const QString& Preferences::defaultPolishingPrompt()
{
    // Built once and returned by reference; postProcessPrompt() falls back to it when no prompt is
    // stored.
    static const QString prompt = QStringLiteral(
        "You are a text polishing assistant. Clean up the following speech-to-text transcription:\n"
        "1. Remove filler words (um, uh, like, you know, etc.)\n"
        "2. Fix punctuation\n"
        "3. Fix unnatural sentence breaks\n"
        "4. Preserve the original meaning \u2014 do not add or remove content\n"
        "5. Preserve the speaker's tone and style\n"
        "6. Keep the output in the SAME language as the input \u2014 do NOT translate");
    return prompt;
}

Preferences::Preferences(const QString& filePath, QObject* parent)
    : QObject(parent)
{
    // The folder and the file are made private before QSettings opens them,
    // so they never exist with wider rights (and rights an earlier version
    // left wider are narrowed).
    PrivateFiles::makeFolder(QFileInfo(filePath).absolutePath());
    PrivateFiles::createFile(filePath);
    // Created last, after the file exists; every other member dereferences it without a check.
    m_settings = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
}

Preferences::~Preferences() = default;

QString Preferences::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + "/Talvex/Talvex.conf";
}

QString Preferences::filePath() const { return m_settings->fileName(); }

bool Preferences::contains(const QString& key) const { return m_settings->contains(key); }

QVariant Preferences::value(const QString& key, const QVariant& fallback) const
{
    return m_settings->value(key, fallback);
}

QString Preferences::text(const QString& key, const QString& fallback) const
{
    const QVariant v = m_settings->value(key);
    // An absent key gives an invalid QVariant and so the fallback, but a stored empty string is
    // valid and comes back empty.
    return v.isValid() ? v.toString() : fallback;
}

void Preferences::setValue(const QString& key, const QVariant& value)
{
    // Written to disk before changed(key) is emitted, so a slot that reads the file sees the new
    // value.
    m_settings->setValue(key, value);
    persist();
    emit changed(key);
}

void Preferences::remove(const QString& key)
{
    m_settings->remove(key);
    persist();
    emit changed(key);
}

void Preferences::persist()
{
    m_settings->sync();
    // QSettings replaces the file on write; keep it private to the user.
    QFile::setPermissions(m_settings->fileName(), PrivateFiles::kFilePermissions);
}

bool Preferences::flag(const QString& key, bool fallback) const
{
    const QVariant v = m_settings->value(key);
    // A stored "false" reads as false; only an absent key takes the fallback.
    return v.isValid() ? v.toBool() : fallback;
}

std::optional<double> Preferences::number(const QString& key) const
{
    const QVariant v = m_settings->value(key);
    bool ok = false;
    const double d = v.toDouble(&ok);
    // A stored "12.5" gives 12.5; "abc" or an absent key gives none.
    return v.isValid() && ok ? std::optional<double>(d) : std::nullopt;
}

QString Preferences::apiKey() const { return text(PrefKey::apiKey); }
QString Preferences::dashScopeApiKey() const { return text(PrefKey::dashScopeApiKey); }
QString Preferences::deepSeekApiKey() const { return text(PrefKey::deepSeekApiKey); }
QString Preferences::asrModel() const { return text(PrefKey::asrModel, kDefaultAsrModel); }
QString Preferences::postProcessModel() const
{
    return text(PrefKey::postProcessModel, kDefaultPostProcessModel);
}
QString Preferences::postProcessPrompt() const
{
    return text(PrefKey::postProcessPrompt, defaultPolishingPrompt());
}
QString Preferences::shortcut() const { return text(PrefKey::shortcut, kDefaultShortcut); }

int Preferences::sliceDuration() const
{
    // A stored 45 gives 45; 10 (below 15) or "abc" gives 30. The step is not checked, so a stored
    // 20 is used as is.
    return usableSliceDuration().value_or(kDefaultSliceDuration);
}

std::optional<QString> Preferences::unusableSliceDuration() const
{
    // A stored "10" comes back as "10"; a usable 45 or an absent key gives none.
    if (!contains(PrefKey::sliceDuration) || usableSliceDuration())
        return std::nullopt;
    return m_settings->value(PrefKey::sliceDuration).toString();
}

std::optional<int> Preferences::usableSliceDuration() const
{
    bool ok = false;
    // An absent key fails toInt just as text does, so contains() is what tells the two apart in
    // unusableSliceDuration().
    const int v = m_settings->value(PrefKey::sliceDuration).toInt(&ok);
    if (!ok || v < kMinimumSliceDuration || v > kMaximumSliceDuration)
        return std::nullopt;
    return v;
}

// The panel and debug mode both default to on when never stored; sync defaults to off.
bool Preferences::showFloatingPanel() const { return flag(PrefKey::showFloatingPanel, true); }
bool Preferences::debugMode() const { return flag(PrefKey::debugMode, true); }
QString Preferences::currentUserId() const { return text(PrefKey::currentUserId, kLocalUserId); }
bool Preferences::enableSync() const { return flag(PrefKey::enableSync, false); }

std::optional<QString> Preferences::appLanguage() const
{
    // Keeps an absent language (none) apart from a stored empty string (an empty value).
    return contains(PrefKey::appLanguage)
        ? std::optional<QString>(text(PrefKey::appLanguage)) : std::nullopt;
}

// None when absent or not numeric, so the caller chooses its own placement.
std::optional<double> Preferences::floatingPanelX() const { return number(PrefKey::floatingPanelX); }
std::optional<double> Preferences::floatingPanelY() const { return number(PrefKey::floatingPanelY); }
