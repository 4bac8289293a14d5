/*
 * Generates a short synthetic clip with ffmpeg's lavfi test source, picking encoder and container
 * flags from the extension, and reports ffmpeg's error output when the run fails.
 */
#include "VideoFixtures.h"

#include <QProcess>

QStringList VideoExtensions() {
    return {"avi", "mpg", "mpeg", "mp4", "mts"};
}

QString MakeTestVideo(const QString& Folder, const QString& Extension, QString& Error) {
    QStringList codec;
    // Any extension other than the four named here, including "mts", falls through to H.264 in an
    // MPEG transport stream.
    if (Extension == "avi")
        codec = {"-c:v", "mpeg4", "-q:v", "5"};
    else if (Extension == "mpg")
        codec = {"-c:v", "mpeg1video", "-q:v", "5", "-f", "mpeg"};
    else if (Extension == "mpeg")
        codec = {"-c:v", "mpeg2video", "-q:v", "5", "-f", "vob"};
    else if (Extension == "mp4")
        codec = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
    else
        codec = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-f", "mpegts"};
    const QString path = Folder + "/video." + Extension;
    // With rate 25 and "-g 25", a keyframe comes every 25 frames, so one per second over the 300
    // frames.
    QStringList args = {"-nostdin", "-loglevel", "error", "-y",
                        "-f",       "lavfi",     "-i",    "testsrc=size=320x240:rate=25:duration=12",
                        "-g",       "25"};
    args << codec << path;
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", args);
    // A timeout, a crash or a nonzero exit code all count as failure.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitStatus() != QProcess::NormalExit ||
        ffmpeg.exitCode() != 0) {
        Error =
            "ffmpeg failed for ." + Extension + ": " + QString::fromLocal8Bit(ffmpeg.readAllStandardError());
        return {};
    }
    return path;
}
