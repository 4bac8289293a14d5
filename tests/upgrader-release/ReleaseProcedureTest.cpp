// The release record in the update procedure, in-process against the test server: every refusal's
// message in the error box and the exit status it leaves, the folder untouched; up to date without a
// download. Publications are made by the real patchwell-pack and patchwell-sign.
#include "../upgrader/ModalAnswerer.h"
#include "CommandLine.h"
#include "LoopbackServer.h"
#include "MiscRefsGui.h"
#include "PatchwellMain.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Creates the parent folders first. A QVERIFY failure here only returns from this helper, after
// recording the failure.
void WriteFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    // A file that cannot be opened reads as empty bytes.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file below a folder with its bytes ('/'-separated relative names).
QMap<QString, QByteArray> Contents(const QString& folder) {
    QMap<QString, QByteArray> result;
    // Hidden and system files are included so that .patchwell/release.json is part of the before
    // and after comparison.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        result[QDir(folder).relativeFilePath(path)] = ReadFile(path);
    }
    return result;
}

// The error box adds a full stop when the message's last character sorts after one.
QString Boxed(const QString& message) {
    // For example, "...installed one 200" ends in '0', which sorts after '.', so a full stop is
    // added. The expired message already ends in '.', so it is left unchanged.
    return !message.isEmpty() && message.back() > QChar('.') ? message + '.' : message;
}

// How a published release is damaged after packing, before the procedure runs.
enum class Spoil { None, AppendBytes, Truncate, RemoveRecord };

} // namespace

// Needed so that Spoil can be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(Spoil)

class TestReleaseProcedure : public QObject {
    Q_OBJECT
    QTemporaryDir m_Work;
    std::unique_ptr<LoopbackServer> m_Server;
    std::unique_ptr<QTemporaryDir> m_AppDir;
    // Each Publish takes the next number, so every publication gets its own served folder r1, r2,
    // and so on, and none overwrites another, including the one init makes.
    int m_Published = 0;

    QString Key(const QString& name) const { return m_Work.filePath("keys/" + name); }
    QString AppPath(const QString& name) const { return m_AppDir->filePath(name); }

    // stderr is forwarded to the test log. A run that does not exit normally returns -1, which
    // callers treat as failure.
    static int Run(const QString& program, const QStringList& args) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(program, args);
        p.waitForFinished(120000);
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // Packs a small release into its own served folder; the descriptor's URL.
    QString Publish(const QString& version, const QStringList& options, const QString& key = "p.key") {
        // Returns an empty string if patchwell-pack fails, so callers check with isEmpty.
        const QString name = QString("r%1").arg(++m_Published);
        const QString release = m_Work.filePath("release-" + name);
        WriteFile(release + "/app", "#!/bin/sh\necho " + version.toUtf8() + "\n");
        QByteArray noise(100000, '\0');
        // 100000 / 4 = 25000 words, which covers every byte with random data. Appending the
        // version makes each release's payload differ.
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
        WriteFile(release + "/lib/data.bin", noise + version.toUtf8());
        const QString out = m_Work.filePath("served/" + name);
        const QString base = QString::fromStdString(m_Server->Url("/" + name.toStdString()));
        if (Run(PATCHWELL_PACK, QStringList{"--version", version, "--key", Key(key), "--app-id",
                                            "org.example.tool", "--url-base", base} +
                                    options + QStringList{release, out}) != 0)
            return {};
        return base + "/update.txt";
    }
    QString PackageOf(const QString& descriptorUrl, const QString& version) const {
        // Takes the second-to-last path segment, for example "r3" from ".../r3/update.txt", and
        // builds the package path under served/r3.
        const QString name = descriptorUrl.section('/', -2, -2);
        return m_Work.filePath("served/" + name + "/org.example.tool-" + version + ".zip");
    }

private slots:
    void initTestCase() {
        QVERIFY(m_Work.isValid());
        QDir(m_Work.path()).mkpath("keys");
        QDir(m_Work.path()).mkpath("served");
        // Two key pairs: p is the one the installed app trusts through app.pubkey, and stranger is
        // the one used for the unknown-key refusal.
        for (const char* k : {"p", "stranger"})
            QCOMPARE(Run(PATCHWELL_SIGN, {"keygen", Key(QString(k) + ".key"), Key(QString(k) + ".pub")}), 0);
        // One server for the whole run serves every publication under served/.
        m_Server = std::make_unique<LoopbackServer>(m_Work.filePath("served").toStdString());
        QLocale::setDefault(QLocale::c());
    }
    void cleanupTestCase() { m_Server.reset(); }

    // An application with release 2.0.0 (sequence 200) installed through its record.
    void init() {
        // A fresh application folder for each test; user.cfg is a file no refusal may touch.
        m_AppDir = std::make_unique<QTemporaryDir>();
        WriteFile(AppPath("app"), "#!/bin/sh\necho 2.0.0\n");
        WriteFile(AppPath("user.cfg"), "the user's own");
        WriteFile(AppPath("app.pubkey"), "app-id: org.example.tool\n" + ReadFile(Key("p.pub")));
        // Publishes the installed release itself, then copies the signed "release" string out of
        // its envelope into .patchwell/release.json, so the app starts at version 2.0.0 with
        // sequence 200.
        const QString installed = Publish("2.0.0", {"--sequence", "200"});
        QVERIFY(!installed.isEmpty());
        const QString envelope =
            m_Work.filePath("served/" + installed.section('/', -2, -2) + "/update.txt.release");
        WriteFile(AppPath(".patchwell/release.json"),
                  QJsonDocument::fromJson(ReadFile(envelope)).object()["release"].toString().toUtf8());
    }

    void refusals_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("key");
        QTest::addColumn<Spoil>("spoil");
        QTest::addColumn<QString>("message"); // %1: the descriptor's URL, %2: the package's signed size
        QTest::newRow("replayed older record")
            << "2.1.0" << QStringList{"--sequence", "100"} << "p.key" << Spoil::None
            << "The release record's sequence 100 is older than the installed one 200";
        QTest::newRow("older version")
            << "1.9.0" << QStringList{"--sequence", "300"} << "p.key" << Spoil::None
            << "Release version 1.9.0 is older than the installed version 2.0.0";
        // The expiry is given with an offset of +01:00, so the message shows it in UTC one hour
        // earlier: 2019-12-31T23:00:00Z.
        QTest::newRow("expired")
            << "3.0.0" << QStringList{"--expires", "2020-01-01T00:00:00+01:00"} << "p.key" << Spoil::None
            << "The update information expired on 2019-12-31T23:00:00Z; the update server may "
               "be stale.";
        QTest::newRow("another channel")
            << "3.0.0" << QStringList{"--channel", "beta"} << "p.key" << Spoil::None
            << "The release record is for the channel \"beta\", not \"stable\"";
        QTest::newRow("unknown key") << "3.0.0" << QStringList{} << "stranger.key" << Spoil::None
                                     << "The release record is not signed by a trusted key";
        // With %1 replaced, the missing address is the descriptor URL followed by ".release".
        QTest::newRow("record missing") << "3.0.0" << QStringList{} << "p.key" << Spoil::RemoveRecord
                                        << "The signed release record %1.release could not be fetched";
        // 3 << 20 is 3145728 zero bytes added after the signed size.
        QTest::newRow("bytes appended") << "3.0.0" << QStringList{} << "p.key" << Spoil::AppendBytes
                                        << "The package holds more bytes than the release record's %2";
        // %3 stands for the package size less 1000, the length after Truncate.
        QTest::newRow("truncated") << "3.0.0" << QStringList{} << "p.key" << Spoil::Truncate
                                   << "The package is %3 bytes; the release record says %2";
    }
    void refusals() {
        QFETCH(QString, version);
        QFETCH(QStringList, options);
        QFETCH(QString, key);
        QFETCH(Spoil, spoil);
        QFETCH(QString, message);
        const QString url = Publish(version, options, key);
        QVERIFY(!url.isEmpty());
        const QString package = PackageOf(url, version);
        // The size is taken before spoiling, so it is the size the release record signed.
        const qint64 size = QFileInfo(package).size();
        if (spoil == Spoil::AppendBytes)
            WriteFile(package, ReadFile(package) + QByteArray(3 << 20, '\0'));
        if (spoil == Spoil::Truncate)
            QVERIFY(QFile::resize(package, size - 1000));
        if (spoil == Spoil::RemoveRecord)
            QVERIFY(QFile::remove(QFileInfo(package).path() + "/update.txt.release"));
        // A snapshot of the application folder, which must be byte for byte the same after every
        // refusal.
        const auto before = Contents(m_AppDir->path());

        ApplyProgramArgs({url.toStdString(), m_AppDir->path().toStdString() + "/", "app", 1, 0});
        TPatchwellMainFrm form;
        form.show();
        // Records the text of each message box that opens during the procedure; exactly one is
        // expected.
        TModalAnswerer answerer;
        try {
            form.Timer1Timer();
        } catch (const std::exception& e) {
            // A refusal after the download leaves Install as an exception, shown by the application's box.
            ShowException(e);
        }
        QCOMPARE(answerer.Texts, QStringList{Boxed(QString(message)
                                                       .replace("%1", url)
                                                       .replace("%2", QString::number(size))
                                                       .replace("%3", QString::number(size - 1000)))});
        if (form.isVisible())
            QTest::mouseClick(form.Button1, Qt::LeftButton); // the user closes the window
        // Every row, whether refused before or after the download, must end with the Failed
        // status.
        QCOMPARE(form.ExitStatus(), TUpdateExitStatus::Failed);
        QCOMPARE(Contents(m_AppDir->path()), before);
        // Refused before the download: the package was never asked for.
        const bool downloads = spoil == Spoil::AppendBytes || spoil == Spoil::Truncate;
        const auto requests = m_Server->Requests();
        // A request counts as a package fetch only if it names both the zip file and this
        // publication's "rN/" folder, so requests for other publications never match.
        const bool fetched = std::any_of(requests.begin(), requests.end(), [&](const std::string& r) {
            return r.find(QFileInfo(package).fileName().toStdString()) != std::string::npos &&
                   r.find(url.section('/', -2, -2).toStdString() + "/") != std::string::npos;
        });
        QCOMPARE(fetched, downloads);
    }

    void theInstalledVersionEndsWithoutADownload() {
        // Version "2.0" against the installed "2.0.0" is treated as already installed. Sequence
        // 300 is newer than 200, so no replay refusal comes first.
        const QString url = Publish("2.0", {"--sequence", "300"});
        ApplyProgramArgs({url.toStdString(), m_AppDir->path().toStdString() + "/", "app", 0, 0});
        const auto before = Contents(m_AppDir->path());
        TPatchwellMainFrm form;
        form.show();
        TModalAnswerer answerer;
        form.Timer1Timer();
        QVERIFY(answerer.Texts.isEmpty());
        QVERIFY(form.Memo1->toPlainText().endsWith("2.0 is already installed."));
        QVERIFY(form.Button2->isHidden());
        form.close();
        QCOMPARE(form.ExitStatus(), TUpdateExitStatus::Done);
        QCOMPARE(Contents(m_AppDir->path()), before);
        // Any request under this publication's folder may fetch the descriptor or the record, but
        // never a .zip.
        const std::string folder = "/" + url.section('/', -2, -2).toStdString() + "/";
        for (const std::string& r : m_Server->Requests())
            QVERIFY2(r.find(folder) == std::string::npos || r.find(".zip") == std::string::npos, r.c_str());
    }
};

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    InstallUnZipHooks();
    // Without this, closing the last form of one test would make the application quit under the
    // remaining tests.
    app.setQuitOnLastWindowClosed(false);
    TestReleaseProcedure test;
    return QTest::qExec(&test, argc, argv);
}
#include "ReleaseProcedureTest.moc"
