// The update procedure in-process against the test server: descriptor and memo rules, the download
// and extraction paths, their failures and Cancel.
#include "CommandLine.h"
#include "LoopbackServer.h"
#include "MiscRefsGui.h"
#include "ModalAnswerer.h"
#include "PatchwellMain.h"
#include "PrivateCa.h"

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void WriteFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestPatchwellProcedure : public QObject {
    Q_OBJECT
    QTemporaryDir m_Served;
    std::unique_ptr<LoopbackServer> m_Server;
    std::unique_ptr<QTemporaryDir> m_AppDir;

    QString AppPath(const QString& name) const { return m_AppDir->filePath(name); }
    std::string Url(const std::string& path) const { return m_Server->Url(path); }

    // Publishes a descriptor and points the program's settings at it.
    void Publish(const QByteArray& descriptor, uint8_t autoStart = 0, uint8_t restart = 0) {
        WriteFile(m_Served.filePath("update.txt"), descriptor);
        ApplyProgramArgs(
            {Url("/update.txt"), m_AppDir->path().toStdString() + "/", "app", autoStart, restart});
    }

    // A release packed by Info-ZIP zip from (name, contents) pairs.
    void MakePackage(const QString& zipName, const QList<QPair<QString, QByteArray>>& files) {
        QTemporaryDir build;
        QStringList args{"-q", "-j", m_Served.filePath(zipName)};
        for (const auto& [name, data] : files) {
            WriteFile(build.filePath(name), data);
            args << build.filePath(name);
        }
        QFile::remove(m_Served.filePath(zipName));
        QCOMPARE(QProcess::execute("zip", args), 0);
    }

    // "/redirect?to=..." nested `hops` times around target, percent-encoded for a query.
    static QString RedirectChain(int hops, const QString& target) {
        QString url = target;
        for (int i = 0; i < hops; ++i)
            url = "/redirect?to=" + QString::fromLatin1(QUrl::toPercentEncoding(url, "/"));
        return QString::fromLatin1(QUrl::toPercentEncoding(url, "/"));
    }

    // A release packed by Info-ZIP zip keeping the entries' relative paths (a manifest among them).
    void MakePackageWithPaths(const QString& zipName, const QList<QPair<QString, QByteArray>>& files) {
        QTemporaryDir build;
        QStringList args{"-q", m_Served.filePath(zipName)};
        for (const auto& [name, data] : files) {
            QDir(build.path()).mkpath(QFileInfo(name).path());
            WriteFile(build.filePath(name), data);
            args << name;
        }
        QFile::remove(m_Served.filePath(zipName));
        QProcess zip;
        zip.setWorkingDirectory(build.path());
        zip.start("zip", args);
        QVERIFY(zip.waitForFinished() && zip.exitCode() == 0);
    }

    // What a killed run left where the restore cannot finish: its journal and the kept old data.txt,
    // and a folder standing where the file must go back. Returns the message the user is to see.
    QString LeaveAnUnrestorableUpdate() {
        QDir(m_AppDir->path()).mkpath(".patchwell-backup");
        struct stat st {};
        ::stat(QFile::encodeName(m_AppDir->path()).constData(),
               &st); // the folder's identity, as a run writes it
        WriteFile(AppPath(".patchwell-backup/journal"),
                  "patchwell-backup-journal 1\nF " + QByteArray::number(qulonglong(st.st_dev)) + " " +
                      QByteArray::number(qulonglong(st.st_ino)) + "\nK 0 data.txt\n");
        WriteFile(AppPath(".patchwell-backup/0"), "old data\n");
        QFile::remove(AppPath("data.txt"));
        QDir(m_AppDir->path()).mkpath("data.txt/inside");
        return "Cannot restore \"" + QFileInfo(m_AppDir->path()).canonicalFilePath() +
               "/data.txt\". Is a directory. The restore will be tried again at the next start.";
    }

    // The first start that meets it: the box, then only Cancel; the backup stays for the next start.
    void StartShowsTheUnfinishedRestoreOnce(const QString& message) {
        TPatchwellMainFrm form;
        form.show();
        TModalAnswerer answerer;
        form.Timer1Timer();
        QCOMPARE(answerer.Texts, QStringList{message});
        QVERIFY(form.Button2->isHidden());
        QCOMPARE(ReadFile(AppPath(".patchwell-backup.held-1/0")), QByteArray("old data\n"));
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        QCOMPARE(form.ExitStatus(), TUpdateExitStatus::Failed);
    }

private slots:
    void initTestCase() {
        QVERIFY(m_Served.isValid());
        m_Server = std::make_unique<LoopbackServer>(m_Served.path().toStdString());
    }
    void init() {
        m_AppDir = std::make_unique<QTemporaryDir>();
        WriteFile(AppPath("app"), "#!/bin/sh\necho old\n");
        WriteFile(AppPath("data.txt"), "old data\n");
        QLocale::setDefault(QLocale::c());
    }
    void cleanupTestCase() { m_Server.reset(); }

    void memoRules_data() {
        QTest::addColumn<QByteArray>("descriptor");
        QTest::addColumn<QString>("packageUrl");
        QTest::addColumn<QStringList>("memo");
        QTest::addColumn<bool>("scrollBar");
        QTest::newRow("one line") << QByteArray("pkg=http://h/p.zip\r\n") << "http://h/p.zip"
                                  << QStringList{"Press \"Upgrade\" button to start updating !"} << false;
        QTest::newRow("five lines") << QByteArray("key=address=x\r\nn1\r\nn2\r\nn3\r\nn4\r\n") << "address=x"
                                    << QStringList{"n1", "n2", "n3", "n4"} << false;
        QTest::newRow("six lines") << QByteArray("k=u\r\nn1\r\nn2\r\nn3\r\nn4\r\nn5") << "u"
                                   << QStringList{"n1", "n2", "n3", "n4", "n5"} << true;
        QTest::newRow("blanks around the address") << QByteArray("url = http://h/p.zip \t\r\nnote")
                                                   << "http://h/p.zip" << QStringList{"note"} << false;
        QTest::newRow("no equals sign, lone line ends")
            << QByteArray("http://h/p.zip\nfirst\rsecond\n") << "http://h/p.zip"
            << QStringList{"first", "second"} << false;
    }
    void memoRules() {
        QFETCH(QByteArray, descriptor);
        QFETCH(QString, packageUrl);
        QFETCH(QStringList, memo);
        QFETCH(bool, scrollBar);
        Publish(descriptor);
        TPatchwellMainFrm form;
        form.show();
        QTRY_VERIFY_WITH_TIMEOUT(form.Button2->isVisible(), 5000); // the timer's own start step
        QVERIFY(!form.Timer1->isActive());
        QCOMPARE(QString::fromStdString(PackageUrl), packageUrl);
        QCOMPARE(form.Memo1->toPlainText(), memo.join('\n'));
        QCOMPARE(form.Memo1->verticalScrollBarPolicy(),
                 scrollBar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        QVERIFY(form.Button2->isEnabled());
        QVERIFY(!QFile::exists(AppPath("app.zip")));
    }

    void emptyDescriptorClosesTheWindow() {
        Publish("");
        TPatchwellMainFrm form;
        form.show();
        form.Timer1Timer();
        QVERIFY(!form.isVisible());
        QVERIFY(form.Button2->isHidden());
        QVERIFY(!QFile::exists(AppPath("app.zip")));
        QCOMPARE(form.ExitStatus(), TUpdateExitStatus::Done); // nothing to do
    }

    // A descriptor that can't be fetched is a failure with its cause, not "no update".
    void unreachableDescriptorShowsItsCause() {
        const int port = [] {
            LoopbackServer gone;
            return gone.Port();
        }(); // nothing listens there any more
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/update.txt";
        ApplyProgramArgs({url, m_AppDir->path().toStdString() + "/", "app", 0, 0});
        TPatchwellMainFrm form;
        form.show();
        TModalAnswerer answerer;
        form.Timer1Timer();
        QCOMPARE(answerer.Texts.size(), 1);
        QVERIFY2(answerer.Texts.front().startsWith(
                     QString::fromStdString("Cannot fetch the update descriptor " + url + ": ")),
                 qPrintable(answerer.Texts.front()));
        QVERIFY(!form.isVisible());
        QCOMPARE(form.ExitStatus(), TUpdateExitStatus::Failed);
    }

    // A descriptor that can't be taken is a failed fetch with its cause, status 1, and nothing written:
    // an error page (its first line would become the package address), a body without end, one that
    // trickles past the deadline, and redirects beyond the package's rule.
    void descriptorFetchFailures_data() {
        QTest::addColumn<QString>("path");  // on the plain server; "https:" + path on the TLS one
        QTest::addColumn<QString>("shown"); // "@" stands for the descriptor's address
        QTest::newRow("404") << "/status/404"
                             << "Cannot fetch the update descriptor @: HTTP 404 Not Found.";
        QTest::newRow("500") << "/status/500"
                             << "Cannot fetch the update descriptor @: HTTP 500 Internal Server Error.";
        QTest::newRow("endless body") << "/endless"
                                      << "The update descriptor is larger than 64 KiB.";
        QTest::newRow("just over 64 KiB") << "/chunked?size=65537&chunk=1000"
                                          << "The update descriptor is larger than 64 KiB.";
        QTest::newRow("trickled body") << "/slow?size=1000&delay=0.5&chunk=1"
                                       << "Cannot fetch the update descriptor @: The transfer did not finish "
                                          "within 2 seconds.";
        QTest::newRow("six redirects") << "/redirect?to=" + RedirectChain(5, "/update.txt")
                                       << "Cannot fetch the update descriptor @: More than 5 redirects.";
        QTest::newRow("https to http") << "https:/redirect?to=$/update.txt"
                                       << "Cannot fetch the update descriptor @: Redirect from https to http "
                                          "refused: $/update.txt.";
    }
    void descriptorFetchFailures() {
        QFETCH(QString, path);
        QFETCH(QString, shown);
        Publish("p=http://127.0.0.1:9/release.zip\r\nnotes");
        PrivateCa ca;
        const LoopbackServer::Tls certificate = ca.ServerCertificate();
        LoopbackServer https({}, &certificate);
        ScopedEnvironment trusted("SSL_CERT_FILE", ca.CertificateFile());
        ScopedEnvironment deadline("PATCHWELL_DESCRIPTOR_TIMEOUT", "2");
        const QString plainOrigin = QString::fromStdString(Url(""));
        path.replace("$", plainOrigin);
        const std::string url =
            path.startsWith("https:") ? https.Url(path.mid(6).toStdString()) : Url(path.toStdString());
        ApplyProgramArgs({url, m_AppDir->path().toStdString() + "/", "app", 1, 0});
        TPatchwellMainFrm form;
        form.show();
        TModalAnswerer answerer;
        form.Timer1Timer();
        shown.replace("@", QString::fromStdString(url)).replace("$", plainOrigin);
        QCOMPARE(answerer.Texts, QStringList{shown});
        QVERIFY(!form.isVisible());
        QVERIFY(form.Button2->isHidden());
        QCOMPARE(form.ExitStatus(), TUpdateExitStatus::Failed);
        QCOMPARE(QDir(m_AppDir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"app", "data.txt"}));
    }

    // Five redirects are the package's rule too: followed.
    void fiveRedirectsToTheDescriptor() {
        Publish("p=http://h/p.zip\r\nnotes");
        ApplyProgramArgs({Url("/redirect?to=" + RedirectChain(4, "/update.txt").toStdString()),
                          m_AppDir->path().toStdString() + "/", "app", 0, 0});
        TPatchwellMainFrm form;
        form.show();
        form.Timer1Timer();
        QCOMPARE(QString::fromStdString(PackageUrl), QStringLiteral("http://h/p.zip"));
        QCOMPARE(form.Memo1->toPlainText(), QStringLiteral("notes"));
    }

    // The window answers while the descriptor is on its way: Cancel and the close button end the
    // fetch of a server that sends nothing, at once, as cancelled.
    void cancelWhileTheDescriptorComes_data() {
        QTest::addColumn<bool>("closeButton");
        QTest::newRow("Cancel") << false;
        QTest::newRow("close button") << true;
    }
    void cancelWhileTheDescriptorComes() {
        QFETCH(bool, closeButton);
        ApplyProgramArgs({Url("/silent"), m_AppDir->path().toStdString() + "/", "app", 1, 0});
        TPatchwellMainFrm form;
        form.show();
        TModalAnswerer answerer;
        bool pressed = false;
        QTimer::singleShot(300, &form, [&] {
            pressed = true;
            if (closeButton)
                form.close();
            else
                QTest::mouseClick(form.Button1, Qt::LeftButton);
        });
        form.Timer1Timer(); // returns once the fetch has ended
        QVERIFY(pressed);
        QVERIFY(!form.isVisible());
        QVERIFY(answerer.Texts.isEmpty());
        QCOMPARE(form.ExitStatus(), TUpdateExitStatus::Cancelled);
    }

    void notFoundShowsTheStatusLineAndAllowsAnotherTry() {
        Publish(QByteArray("p=") + QByteArray::fromStdString(Url("/status/404")));
        TPatchwellMainFrm form;
        form.show();
        form.Timer1Timer();
        TModalAnswerer answerer;
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        QCOMPARE(answerer.Texts, QStringList{"HTTP/1.1 404 Not Found."});
        QCOMPARE(answerer.Titles, QStringList{QString::fromStdString(ApplicationTitle())});
        QVERIFY(form.isVisible());
        QVERIFY(form.Button2->isEnabled());
        QVERIFY(QFile::exists(AppPath("app.zip")));
        QCOMPARE(QFileInfo(AppPath("app.zip")).size(), 0);
        QCOMPARE(ReadFile(AppPath("data.txt")), QByteArray("old data\n"));
        // The notes name the address that failed.
        QVERIFY2(form.Memo1->toPlainText().endsWith(
                     QString::fromStdString("Cannot download " + Url("/status/404"))),
                 qPrintable(form.Memo1->toPlainText()));
        // Giving up after a failure ends as failed, not as cancelled.
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        QCOMPARE(form.ExitStatus(), TUpdateExitStatus::Failed);
    }

    // A second Patchwell must not empty the package the first one is downloading: the file is
    // emptied only once its lock is held.
    void aPackageFileInUseIsLeftAlone() {
        Publish(QByteArray("p=") + QByteArray::fromStdString(Url("/status/200")));
        WriteFile(AppPath("app.zip"), "half of the first one's download");
        const int fd = ::open(AppPath("app.zip").toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        TPatchwellMainFrm form;
        form.show();
        form.Timer1Timer();
        TModalAnswerer answerer;
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        ::close(fd);
        QCOMPARE(answerer.Texts.size(), 1);
        QVERIFY2(answerer.Texts.front().startsWith("Cannot create file \"" + AppPath("app.zip") + "\"."),
                 qPrintable(answerer.Texts.front()));
        QCOMPARE(ReadFile(AppPath("app.zip")), QByteArray("half of the first one's download"));
    }

    // Nor can its Cancel delete it: the Cancel path deletes only a package file this run made.
    void aSecondRunsCancelLeavesTheFirstOnesDownload_data() {
        QTest::addColumn<bool>("triedUpgrade");
        QTest::newRow("cancelled when ready") << false;
        QTest::newRow("cancelled after a refused Upgrade") << true;
    }
    void aSecondRunsCancelLeavesTheFirstOnesDownload() {
        QFETCH(bool, triedUpgrade);
        Publish(QByteArray("p=") + QByteArray::fromStdString(Url("/status/200")));
        WriteFile(AppPath("app.zip"), "half of the first one's download");
        const int fd = ::open(AppPath("app.zip").toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        TPatchwellMainFrm form;
        form.show();
        form.Timer1Timer();
        TModalAnswerer answerer;
        if (triedUpgrade)
            QTest::mouseClick(form.Button2, Qt::LeftButton);
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        ::close(fd);
        QVERIFY(!form.isVisible());
        QCOMPARE(ReadFile(AppPath("app.zip")), QByteArray("half of the first one's download"));
    }

    // A package download without a signed size stops at the download limit: an announced length
    // beyond it before the first byte, a body without one as soon as it passes the limit. No part
    // of it stays.
    void aPackageLargerThanTheLimitIsRefused_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("announced length") << "/big.bin";
        QTest::newRow("no announced length") << "/no-length?size=5000";
        QTest::newRow("endless body") << "/endless?chunk=100";
    }
    void aPackageLargerThanTheLimitIsRefused() {
        QFETCH(QString, path);
        WriteFile(m_Served.filePath("big.bin"), QByteArray(5000, 'b'));
        Publish(QByteArray("p=") + QByteArray::fromStdString(Url(path.toStdString())));
        ScopedEnvironment limit("PATCHWELL_MAX_PACKAGE_BYTES", "1000");
        TPatchwellMainFrm form;
        form.show();
        form.Timer1Timer();
        TModalAnswerer answerer;
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        QCOMPARE(answerer.Texts,
                 QStringList{"The package holds more than 1000 bytes; PATCHWELL_MAX_PACKAGE_BYTES sets the "
                             "download limit."});
        QVERIFY(form.Button2->isEnabled());
        QCOMPARE(QDir(m_AppDir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"app", "data.txt"}));
    }

    // A download the server cut short is not called completed: the status line says what arrived.
    void aCutDownloadSaysSo() {
        Publish(QByteArray("p=") + QByteArray::fromStdString(Url("/truncated?size=5000&sent=2000")));
        WriteFile(AppPath("app.pubkey"), "present: downloads resume"); // the download stops when cut
        TPatchwellMainFrm form;
        form.show();
        form.Timer1Timer();
        TModalAnswerer answerer;
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        QCOMPARE(answerer.Texts,
                 QStringList{"Only 2000 of 5000 bytes of the package arrived; Upgrade goes on "
                             "with the download."});
        QCOMPARE(form.Label1->text(), QStringLiteral("Download cut short: only 2000 of 5000 bytes arrived"));
        QCOMPARE(form.ProgressBar1->value() * 100 / form.ProgressBar1->maximum(), 40);
    }

    // After a descriptor that came over TLS, a package address in the clear is refused before anything
    // is fetched, unless the application ships a publisher key (the signature then protects it).
    void aPlainPackageAfterATlsDescriptorNeedsAPublisherKey() {
        for (const bool key : {false, true}) {
            ApplyProgramArgs(
                {"https://updates.invalid/update.txt", m_AppDir->path().toStdString() + "/", "app", 0, 0});
            PackageUrl = Url("/status/200");
            if (key)
                WriteFile(AppPath("app.pubkey"), "not a key, but present");
            TPatchwellMainFrm form;
            form.Timer1->stop();
            form.show();
            form.Button2->show();
            TModalAnswerer answerer;
            QTest::mouseClick(form.Button2, Qt::LeftButton);
            QCOMPARE(answerer.Texts.size(), 1);
            if (key) {
                QVERIFY2(answerer.Texts.front().startsWith("Publisher key file"),
                         qPrintable(answerer.Texts.front()));
            } else {
                QCOMPARE(answerer.Texts.front(),
                         QString::fromStdString("The package address " + Url("/status/200") +
                                                " is not secure (http://) while the descriptor came over "
                                                "https://; refused."));
                QVERIFY(!QFile::exists(AppPath("app.zip")));
            }
        }
    }

    void packageFileThatCannotBeCreatedLeavesOnlyCancel() {
        Publish(QByteArray("p=") + QByteArray::fromStdString(Url("/status/200")));
        ApplyProgramArgs({Url("/update.txt"), m_AppDir->path().toStdString() + "/missing/", "app", 0, 0});
        TPatchwellMainFrm form;
        form.show();
        form.Timer1Timer();
        TModalAnswerer answerer;
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        QCOMPARE(answerer.Texts, QStringList{"Cannot create file \"" + m_AppDir->path() +
                                             "/missing/app.zip\". No such file or directory."});
        QVERIFY(!form.Button2->isEnabled());
        QVERIFY(form.isVisible());
    }

    // The server closes the connection early: the download counts as complete and the cut package
    // fails in the extraction.
    void truncatedPackageIsAnIncompleteZip() {
        Publish(QByteArray("p=") + QByteArray::fromStdString(Url("/truncated?size=5000&sent=2000")));
        TPatchwellMainFrm form;
        form.show();
        form.Timer1Timer();
        TModalAnswerer answerer;
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        QCOMPARE(answerer.Texts,
                 QStringList{"Only 2000 of 5000 bytes of the package arrived. Incomplete Zip File."});
        QVERIFY(form.isVisible());
        QVERIFY(form.Button2->isEnabled());
        QCOMPARE(QFileInfo(AppPath("app.zip")).size(), 2000);
        QCOMPARE(ReadFile(AppPath("data.txt")), QByteArray("old data\n"));
    }

    // A read-only target is refused; the update is whole or nothing, so the entry that could be
    // written is taken back too and the run counts nothing: asked, retried once, given up.
    void extractionOfNothingAsksToRetry() {
        MakePackage("locked.zip", {{"added.txt", "added\n"}, {"data.txt", "new data\n"}});
        Publish(QByteArray("p=") + QByteArray::fromStdString(Url("/locked.zip")), 0, 1);
        QFile::setPermissions(AppPath("data.txt"), QFileDevice::ReadOwner);
        TPatchwellMainFrm form;
        form.show();
        form.Timer1Timer();
        TModalAnswerer answerer({QMessageBox::Yes, QMessageBox::No});
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        const QString question =
            "Extract package file error, Pls make sure the original application file has "
            "been closed! Do you want to try again?";
        QCOMPARE(answerer.Texts, (QStringList{question, question}));
        QCOMPARE(answerer.Titles, (QStringList{"Confirmation", "Confirmation"}));
        QVERIFY(!form.isVisible());
        QVERIFY(!QFile::exists(AppPath("app.zip")));
        QCOMPARE(ReadFile(AppPath("data.txt")), QByteArray("old data\n"));
        QVERIFY(!QFile::exists(AppPath("added.txt")));
        QVERIFY(!QFile::exists(AppPath(".patchwell-backup")));
        QVERIFY2(form.Memo1->toPlainText().contains("Skipped data.txt"),
                 qPrintable(form.Memo1->toPlainText()));
        QCOMPARE(form.ExitStatus(), TUpdateExitStatus::Failed);
    }

    void cancelDuringASlowDownload() {
        Publish(QByteArray("p=") + QByteArray::fromStdString(Url("/slow?size=200&delay=0.1&chunk=5")));
        TPatchwellMainFrm form;
        form.show();
        form.Timer1Timer();
        TModalAnswerer answerer;
        bool sawProgress = false;
        QTimer::singleShot(700, &form, [&] {
            sawProgress = form.Label1->text().startsWith("Downloading update package ... ") &&
                          form.ProgressBar1->value() > 0;
            QTest::mouseClick(form.Button1, Qt::LeftButton);
        });
        QTest::mouseClick(form.Button2, Qt::LeftButton); // returns once the download has ended
        QVERIFY(sawProgress);
        QVERIFY(!form.isVisible());
        QVERIFY(!QFile::exists(AppPath("app.zip")));
        QVERIFY(answerer.Texts.isEmpty());
        QCOMPARE(ReadFile(AppPath("data.txt")), QByteArray("old data\n"));
        QCOMPARE(form.ExitStatus(), TUpdateExitStatus::Cancelled);
    }

    // Cancel while the package is being unpacked: the run stops, the folder is as before, no box.
    void cancelDuringExtraction() {
        QByteArray big(3 << 20, '\0'); // incompressible, so the run reads (and pumps) block by block
        QRandomGenerator random(2026);
        random.fillRange(reinterpret_cast<quint32*>(big.data()), big.size() / 4);
        MakePackage("big.zip", {{"data.txt", "new data\n"}, {"big.bin", big}});
        Publish(QByteArray("p=") + QByteArray::fromStdString(Url("/big.zip")), 0, 0);
        TPatchwellMainFrm form;
        form.show();
        form.Timer1Timer();
        TModalAnswerer answerer;
        bool clicked = false;
        connect(
            form.ProgressBar1, &QProgressBar::valueChanged, &form,
            [&] {
                if (!clicked && form.Label1->text().startsWith("Extracting package file ... ")) {
                    clicked = true;
                    QTest::mouseClick(form.Button1, Qt::LeftButton);
                }
            },
            Qt::QueuedConnection);
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        QVERIFY(clicked);
        QVERIFY(!form.isVisible());
        QVERIFY(answerer.Texts.isEmpty());
        QVERIFY(!QFile::exists(AppPath("app.zip")));
        QCOMPARE(ReadFile(AppPath("data.txt")), QByteArray("old data\n"));
        QVERIFY(!QFile::exists(AppPath("big.bin")));
    }

    // A restore that cannot finish is told once and never blocks the update for good: later starts
    // say it in the notes and go on; a run that rolls back keeps the way back, one that commits
    // retires it.
    void anUnfinishedRestoreIsToldOnceAndTheUpdateGoesOn() {
        MakePackage("touches-it.zip", {{"data.txt", "new data\n"}, {"added.txt", "added\n"}});
        MakePackage("release.zip", {{"app", "#!/bin/sh\necho new\n"}, {"added.txt", "added\n"}});
        Publish(QByteArray("p=") + QByteArray::fromStdString(Url("/touches-it.zip")) + "\r\nnotes");
        const QString message = LeaveAnUnrestorableUpdate();
        StartShowsTheUnfinishedRestoreOnce(message);
        {
            // Its package needs data.txt, where the folder stands: the run falls short and rolls back.
            TPatchwellMainFrm form;
            form.show();
            TModalAnswerer answerer({QMessageBox::No});
            form.Timer1Timer();
            QVERIFY(answerer.Texts.isEmpty());
            QCOMPARE(form.Memo1->toPlainText(), "notes\n" + message);
            QVERIFY(form.Button2->isVisible());
            QTest::mouseClick(form.Button2, Qt::LeftButton);
            QCOMPARE(answerer.Texts.size(), 1);
            QVERIFY(answerer.Texts.front().startsWith("Extract package file error"));
            QVERIFY(!QFile::exists(AppPath("added.txt")));
            QCOMPARE(ReadFile(AppPath(".patchwell-backup.held-1/0")), QByteArray("old data\n"));
        }
        Publish(QByteArray("p=") + QByteArray::fromStdString(Url("/release.zip")));
        {
            TPatchwellMainFrm form;
            form.show();
            TModalAnswerer answerer;
            form.Timer1Timer();
            QTest::mouseClick(form.Button2, Qt::LeftButton);
            QVERIFY(answerer.Texts.isEmpty());
            QCOMPARE(form.ExitStatus(), TUpdateExitStatus::Done);
        }
        QCOMPARE(ReadFile(AppPath("app")), QByteArray("#!/bin/sh\necho new\n"));
        QCOMPARE(QDir(m_AppDir->path())
                     .entryList(QStringList{".patchwell-backup*"}, QDir::AllEntries | QDir::Hidden),
                 QStringList());
    }

    // Once the user removed what stood in the way, the next start restores the file and goes on.
    void aMendedFileIsRestoredAtTheNextStart() {
        Publish("p=http://127.0.0.1:9/none.zip\r\nnotes");
        StartShowsTheUnfinishedRestoreOnce(LeaveAnUnrestorableUpdate());
        QDir(AppPath("data.txt")).removeRecursively();
        TPatchwellMainFrm form;
        form.show();
        TModalAnswerer answerer;
        form.Timer1Timer();
        QVERIFY(answerer.Texts.isEmpty());
        QCOMPARE(form.Memo1->toPlainText(),
                 QStringLiteral("notes\nThe previous version was restored after an interrupted update."));
        QCOMPARE(ReadFile(AppPath("data.txt")), QByteArray("old data\n"));
        QVERIFY(!QFile::exists(AppPath(".patchwell-backup.held-1")));
    }

    // A backup another user left in the folder is not restored: the start says why in its box and stops
    // there, leaving it as it is (as root, which can hand it to another user id).
    void anotherUsersBackupIsRefusedAndSaidSo() {
        if (::geteuid() != 0)
            QSKIP("needs root to give the backup to another user id");
        Publish("p=http://127.0.0.1:9/none.zip\r\nnotes");
        QDir(m_AppDir->path()).mkpath(".patchwell-backup");
        WriteFile(AppPath(".patchwell-backup/journal"), "patchwell-backup-journal 1\nC data.txt\n");
        for (const char* name : {".patchwell-backup", ".patchwell-backup/journal"})
            QCOMPARE(::lchown(QFile::encodeName(AppPath(name)).constData(), 4242, 4242), 0);
        TPatchwellMainFrm form;
        form.show();
        TModalAnswerer answerer;
        form.Timer1Timer();
        const QString backup = QFileInfo(m_AppDir->path()).canonicalFilePath() + "/.patchwell-backup";
        QCOMPARE(answerer.Texts, QStringList{"The update backup \"" + backup +
                                             "\" belongs to user id 4242, not to the user running Patchwell "
                                             "(user id 0); it is not restored."});
        QVERIFY(form.Button2->isHidden());
        QCOMPARE(ReadFile(AppPath("data.txt")), QByteArray("old data\n"));
        QCOMPARE(ReadFile(AppPath(".patchwell-backup/journal")),
                 QByteArray("patchwell-backup-journal 1\nC data.txt\n"));
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        QCOMPARE(form.ExitStatus(), TUpdateExitStatus::Failed);
    }

    // A package that would write into the updater's backup is refused with the entry and the reason
    // before anything is written.
    void aPackageEntryInTheBackupIsRefused() {
        MakePackageWithPaths(
            "planting.zip",
            {{".patchwell/manifest.json", R"({"format": 1, "version": "2.0", "layout": "tree"})"},
             {".patchwell-backup.held-7/journal", "patchwell-backup-journal 1\nC data.txt\n"},
             {"data.txt", "new data\n"}});
        Publish(QByteArray("p=") + QByteArray::fromStdString(Url("/planting.zip")));
        TPatchwellMainFrm form;
        form.show();
        form.Timer1Timer();
        TModalAnswerer answerer;
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        QCOMPARE(answerer.Texts,
                 QStringList{"The package entry \".patchwell-backup.held-7/journal\" is refused: it "
                             "lies in the updater's backup folder .patchwell-backup.held-7; nothing "
                             "was written."});
        QCOMPARE(ReadFile(AppPath("data.txt")), QByteArray("old data\n"));
        QVERIFY(!QFile::exists(AppPath(".patchwell-backup.held-7")));
    }

    // Once a manifest recorded the installed version, a package that names none is refused before
    // anything is written, and the record stays.
    void aPackageOfUnknownVersionIsRefusedOnceAVersionIsInstalled_data() {
        QTest::addColumn<QByteArray>("manifest"); // empty: the package has none
        QTest::newRow("no manifest") << QByteArray();
        QTest::newRow("manifest without a version") << QByteArray(R"({"format": 1, "layout": "tree"})");
    }
    void aPackageOfUnknownVersionIsRefusedOnceAVersionIsInstalled() {
        QFETCH(QByteArray, manifest);
        QList<QPair<QString, QByteArray>> files{{"data.txt", "unknown data\n"}};
        if (!manifest.isEmpty())
            files.append({".patchwell/manifest.json", manifest});
        MakePackageWithPaths("unknown.zip", files);
        const QByteArray installed = R"({"format": 1, "version": "2.0.0", "layout": "tree"})";
        QDir(m_AppDir->path()).mkpath(".patchwell");
        WriteFile(AppPath(".patchwell/manifest.json"), installed);
        Publish(QByteArray("p=") + QByteArray::fromStdString(Url("/unknown.zip")));
        TPatchwellMainFrm form;
        form.show();
        form.Timer1Timer();
        TModalAnswerer answerer;
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        QCOMPARE(answerer.Texts, QStringList{"Package has no version; the installed version is 2.0.0."});
        QCOMPARE(ReadFile(AppPath("data.txt")), QByteArray("old data\n"));
        QCOMPARE(ReadFile(AppPath(".patchwell/manifest.json")), installed);
        QCOMPARE(QDir(m_AppDir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{".patchwell", "app", "app.zip", "data.txt"}));
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        QCOMPARE(form.ExitStatus(), TUpdateExitStatus::Failed);
    }

    void upgradeClickedReplacesTheFiles() {
        MakePackage("release.zip", {{"data.txt", "new data\n"}, {"added.txt", QByteArray(70000, 'x')}});
        Publish(QByteArray("p=") + QByteArray::fromStdString(Url("/release.zip")) + "\r\nnotes");
        TPatchwellMainFrm form;
        form.show();
        form.Timer1Timer();
        QStringList labels;
        connect(
            form.ProgressBar1, &QProgressBar::valueChanged, &form, [&] { labels << form.Label1->text(); },
            Qt::QueuedConnection);
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        QVERIFY(!form.isVisible());
        QCOMPARE(ReadFile(AppPath("data.txt")), QByteArray("new data\n"));
        QCOMPARE(ReadFile(AppPath("added.txt")), QByteArray(70000, 'x'));
        QVERIFY(!QFile::exists(AppPath("app.zip")));
        QCOMPARE(form.Label1->text(), QStringLiteral("Extract completed!"));
        QCOMPARE(form.ProgressBar1->value(), 100);
        QVERIFY2(labels.contains("Downloading update package ... 100.00 %"), qPrintable(labels.join(" | ")));
        QVERIFY2(labels.contains("Extracting package file ... 100.00 %"), qPrintable(labels.join(" | ")));
        QCOMPARE(form.ExitStatus(), TUpdateExitStatus::Done);
    }
};

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    InstallUnZipHooks();
    app.setQuitOnLastWindowClosed(false);
    TestPatchwellProcedure test;
    return QTest::qExec(&test, argc, argv);
}

#include "PatchwellProcedureTest.moc"
