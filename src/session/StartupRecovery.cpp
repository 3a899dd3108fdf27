/*
 * Repairs the store against the recordings folder at start-up. run() lists the folder once and
 * reads this device's unfinished recordings and unsettled slice states. It then adopts row-less
 * slice files, corrects recordings and corrects slice statuses, in that order: adopted slices
 * change a recording's count, duration and deduced status. Adopting also repairs each file on disk
 * through the leftover-audio finisher. Every row change is gathered first and written in one
 * transaction at the end.
 */
#include "session/StartupRecovery.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <tuple>

#include "store/DatabaseManager.h"
#include "store/Logger.h"
#include "store/RecordId.h"
#include "store/RecordingFileManager.h"

namespace {

// The recordings whose slice files may lack rows.
const QList<RecordingStatus> kUnfinished = {RecordingStatus::recording, RecordingStatus::paused,
                                            RecordingStatus::failed};

// Failed is among the unfinished statuses but is not interrupted, so a failed recording changes
// only when files of it are adopted.
bool isInterrupted(RecordingStatus status)
{
    return status == RecordingStatus::recording || status == RecordingStatus::paused;
}

// A slice file's recording id and slice index, as the recorder names it.
struct SliceFileName
{
    QString name;
    QString recordingId;
    int index = 0;
};

// The id capture is greedy, so it may hold underscores: "00000000_000000_ab_cd_012.m4a" gives id
// "ab_cd" and index 12. An index needs at least three digits; a digit run too long for int fails
// toInt and the name is rejected.
std::optional<SliceFileName> parseSliceFileName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^\\d{8}_\\d{6}_(.+)_(\\d{3,})\\.m4a$"));
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const int index = match.captured(2).toInt(&ok);
    if (!ok)
        return std::nullopt;
    return SliceFileName{name, match.captured(1), index};
}

} // namespace

StartupRecovery::StartupRecovery(DatabaseManager& db, const RecordingFileManager& files, Logger& logger,
                                 LeftoverAudioFinisher finishLeftoverAudio, QString deviceId)
    : m_db(db)
    , m_files(files)
    , m_logger(logger)
    , m_finishLeftoverAudio(std::move(finishLeftoverAudio))
    , m_deviceId(std::move(deviceId))
{
}

// A missing or empty device id counts as this device's; ids match regardless of letter case.
bool StartupRecovery::isMadeHere(const std::optional<QString>& recordingDeviceId, const QString& deviceId)
{
    return !recordingDeviceId || recordingDeviceId->isEmpty()
        || recordingDeviceId->compare(deviceId, Qt::CaseInsensitive) == 0;
}

void StartupRecovery::run()
{
    const QStringList listed = m_files.listAllRecordingFiles();
    QList<Recording> unfinished = m_db.fetchRecordingsWithStatus(kUnfinished, std::nullopt);
    // Another device's recordings and slices are dropped before any rule looks at them.
    unfinished.removeIf([this](const Recording& r) { return !isMadeHere(r.deviceId, m_deviceId); });
    QList<DatabaseManager::SliceState> slices = m_db.fetchUnsettledSliceStates();
    slices.removeIf([this](const DatabaseManager::SliceState& slice) {
        return !isMadeHere(slice.recordingDeviceId, m_deviceId);
    });

    // orphanFiles yields only files whose id belongs to a recording in `unfinished`, which
    // adoptSliceFiles relies on when it looks the recording up.
    const QList<Slice> adopted = adoptSliceFiles(unfinished, orphanFiles(unfinished, listed));
    const QList<Recording> recordings = correctRecordings(unfinished, adopted);
    const QList<DatabaseManager::SliceState> corrected = correctSlices(slices, listed);

    // With nothing to change, no transaction is opened.
    if (adopted.isEmpty() && recordings.isEmpty() && corrected.isEmpty())
        return;
    m_db.writeInTransaction([&] {
        for (const Slice& slice : adopted)
            m_db.insertSlice(slice);
        for (const Recording& recording : recordings)
            m_db.updateRecording(recording);
        for (const DatabaseManager::SliceState& slice : corrected)
            m_db.updateSliceStatus(slice.id, slice.status);
    });
}

QStringList StartupRecovery::orphanFiles(const QList<Recording>& recordings, const QStringList& listed) const
{
    QSet<QString> ids;   // compared without letter case, as the store does
    for (const Recording& recording : recordings)
        ids.insert(recording.id.toLower());
    // The folder holds a file per slice of the whole history: a name is
    // looked at closely only when the place of the id in a slice file name
    // holds one of these recordings' ids.
    QStringList candidates;
    for (const QString& name : listed) {
        // 8 date digits, an underscore, 6 time digits and an underscore make 16. Requiring the
        // last underscore after this point keeps the id non-empty.
        constexpr qsizetype kIdStart = 16;   // after "yyyyMMdd_HHmmss_"
        const qsizetype idEnd = name.lastIndexOf(QLatin1Char('_'));
        // (What the pattern takes for the id is just that part.)
        if (idEnd > kIdStart && ids.contains(name.mid(kIdStart, idEnd - kIdStart).toLower())
            && parseSliceFileName(name))
            candidates.append(name);
    }
    // Without candidates the store is not read at all.
    if (candidates.isEmpty())
        return candidates;
    // A file is named, as a rule, by a slice of its own recording; only
    // those none of them names are looked for among every slice.
    const QSet<QString> namedHere = m_db.fetchSliceFilenames(kUnfinished);
    // The first read covers the slices of all unfinished recordings at once; only names it does
    // not know reach the second read, which asks about these names alone.
    candidates.removeIf([&namedHere](const QString& name) { return namedHere.contains(name); });
    if (candidates.isEmpty())
        return candidates;
    const QSet<QString> named = m_db.fetchNamedFilenames(candidates);
    candidates.removeIf([&named](const QString& name) { return named.contains(name); });
    return candidates;
}

QList<Slice> StartupRecovery::adoptSliceFiles(const QList<Recording>& recordings, const QStringList& orphans) const
{
    QHash<QString, const Recording*> byId;   // ids are compared without letter case, as the store does
    for (const Recording& recording : recordings)
        byId.insert(recording.id.toLower(), &recording);

    QList<SliceFileName> files;
    for (const QString& name : orphans) {
        if (const std::optional<SliceFileName> file = parseSliceFileName(name))
            files.append(*file);
    }
    // Sorting by recording id, then index, then name makes the adoption and its log lines follow
    // slice order within each recording.
    std::sort(files.begin(), files.end(), [](const SliceFileName& a, const SliceFileName& b) {
        return std::tie(a.recordingId, a.index, a.name) < std::tie(b.recordingId, b.index, b.name);
    });

    QList<Slice> adopted;
    for (const SliceFileName& file : files) {
        // The lookup is non-null only because every orphan name's id, compared in lower case, came
        // from these same recordings.
        const Recording& recording = *byId.value(file.recordingId.toLower());
        const std::optional<QString> path = m_files.sliceFilePath(file.name);
        // A name the file manager gives no path for is skipped without a log line.
        if (!path)
            continue;
        // The finisher rewrites the leftover file as a plain m4a and returns its length in
        // seconds; on failure the file stays untouched and gets no row.
        const Result<double, QString> seconds = m_finishLeftoverAudio(*path);
        if (!seconds.ok()) {
            m_logger.warning(QStringLiteral("Consistency: slice file %1 of recording %2 left as it is: %3")
                                 .arg(file.name, recording.id, seconds.error()));
            continue;
        }
        Slice slice;
        // Each adopted file becomes a new pending row with a fresh id, the recording's user, and
        // the index read from the file name.
        slice.id = newRecordId();
        slice.userId = recording.userId;
        slice.recordingId = recording.id;
        slice.sliceIndex = file.index;
        slice.filename = file.name;
        slice.status = SliceStatus::pending;
        slice.duration = seconds.value();
        slice.updatedAt = QDateTime::currentDateTimeUtc();
        adopted.append(slice);
        m_logger.info(QStringLiteral("Consistency: adopted slice file %1 as slice_%2 of recording %3 (%4s)")
                          .arg(file.name, QString::asprintf("%03d", file.index), recording.id,
                               QString::number(seconds.value(), 'f', 1)));
    }
    return adopted;
}

QList<Recording> StartupRecovery::correctRecordings(const QList<Recording>& recordings,
                                                    const QList<Slice>& adopted) const
{
    QList<Recording> corrected;
    for (Recording recording : recordings) {
        QList<Slice> gotBack;
        std::copy_if(adopted.begin(), adopted.end(), std::back_inserter(gotBack),
                     [&](const Slice& s) { return s.recordingId == recording.id; });
        // A failed recording with no adopted slices keeps its row as it is.
        if (!isInterrupted(recording.status) && gotBack.isEmpty())
            continue;
        // Adopted slices are not yet stored, so they are appended to the stored ones. The stable
        // sort keeps stored rows ahead of adopted ones when both have the same index.
        QList<Slice> slices = m_db.fetchSlices(recording.id, false) + gotBack;
        std::stable_sort(slices.begin(), slices.end(),
                         [](const Slice& a, const Slice& b) { return a.sliceIndex < b.sliceIndex; });
        // Only an interrupted recording gets a new status; a failed one keeps failed and gets only
        // its count and duration.
        if (isInterrupted(recording.status)) {
            const RecordingStatus status = deduceRecordingStatus(recording, slices);
            m_logger.info(QStringLiteral("Consistency: recording %1 status corrected: %2 \u2192 %3")
                              .arg(recording.id, toText(recording.status), toText(status)));
            recording.status = status;
        }
        // Never stopped, or stopped without these slices: its length is theirs.
        recording.sliceCount = int(slices.size());
        // The duration is replaced only when at least one slice knows its own; unknown ones count
        // as zero. Slices of 4.0 s, unknown and 2.5 s give 6.5 s.
        if (std::any_of(slices.begin(), slices.end(), [](const Slice& s) { return s.duration.has_value(); })) {
            double seconds = 0.0;
            for (const Slice& slice : slices)
                seconds += slice.duration.value_or(0.0);
            recording.duration = seconds;
        }
        // The recording's update time is set to now, unlike the corrected slices, which keep
        // theirs.
        recording.updatedAt = QDateTime::currentDateTimeUtc();
        corrected.append(recording);
    }
    return corrected;
}

QList<DatabaseManager::SliceState> StartupRecovery::correctSlices(
    const QList<DatabaseManager::SliceState>& slices, const QStringList& listed)
{
    // A set, so each slice's lookup does not scan the whole folder listing.
    const QSet<QString> files(listed.begin(), listed.end());
    QList<DatabaseManager::SliceState> corrected;
    for (DatabaseManager::SliceState slice : slices) {
        // A raw text wins over the file: a transcribed slice is completed even with its file gone.
        // Without text, a listed file means pending and a missing one lost. A pending slice whose
        // file is not listed becomes lost.
        const SliceStatus expected = slice.hasRawText ? SliceStatus::completed
            : files.contains(slice.filename)          ? SliceStatus::pending
                                                      : SliceStatus::lost;
        // Only slices whose status changes are returned, so settled ones cost no write.
        if (slice.status == expected)
            continue;
        slice.status = expected;
        corrected.append(slice);
    }
    return corrected;
}

RecordingStatus StartupRecovery::deduceRecordingStatus(const Recording& recording,
                                                       const QList<Slice>& slices) const
{
    // The recording's own raw text decides before any slice is looked at.
    if (recording.rawText)
        return recording.cleanedText ? RecordingStatus::completed : RecordingStatus::transcribed;
    const bool allTranscribed = std::all_of(slices.begin(), slices.end(),
                                            [](const Slice& s) { return s.rawText.has_value(); });
    // all_of is true on an empty list, so the emptiness check keeps a recording without slices
    // from counting as transcribed.
    if (!slices.isEmpty() && allTranscribed)
        return RecordingStatus::transcribed;
    for (const Slice& slice : slices) {
        const auto path = m_files.sliceFilePath(slice.filename);
        // Existence is checked on disk here, not against the folder listing that run() took.
        if (path && QFileInfo::exists(*path))
            return RecordingStatus::recorded;
    }
    return RecordingStatus::failed;
}
