/*
 * The constructor splits the output into the text before and after the frame number and creates
 * the folder when it is missing. WriteFrame views each frame's first plane as an RGBA image and
 * saves it under the next number, recording the name before it saves. Unless Finish was called,
 * the destructor deletes every recorded file and the folder it created.
 */
#include "PngSequenceSink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>

extern "C" {
#include <libavutil/frame.h>
}

TPngSequenceSink::TPngSequenceSink(const QString& output) {
    if (output.contains('%')) {
        // This matches %d or %0Nd with N from 1 to 9 in capture 2: "%06d" gives six digits, "%d"
        // gives one.
        static const QRegularExpression number("%(0([1-9]))?d");
        const QRegularExpressionMatch match = number.match(output);
        // Any second '%' fails the pattern, even when the first one matched.
        if (!match.hasMatch() || output.count('%') != 1)
            throw EExportError("The picture names " + output.toStdString() +
                               " need exactly one number: %d or %0Nd, as in chart-%06d.png");
        m_Before = output.left(match.capturedStart());
        m_After = output.mid(match.capturedEnd());
        m_Digits = match.captured(2).isEmpty() ? 1 : match.captured(2).toInt();
        // The folder comes from a sample name with "0" in place of the number.
        m_Folder = QFileInfo(m_Before + "0" + m_After).absolutePath();
    } else {
        m_Folder = output;
        // In folder form the names are "<folder>/000001.png" and so on, using the default width of
        // six digits.
        m_Before = QDir(output).path() + QLatin1Char('/');
        m_After = ".png";
    }
    if (!QDir(m_Folder).exists()) {
        if (!QDir().mkpath(m_Folder))
            throw EExportError("Cannot create the folder " + m_Folder.toStdString());
        m_MadeFolder = true;
    }
}

TPngSequenceSink::~TPngSequenceSink() {
    if (m_Finished)
        return;
    for (const QString& file : m_Written)
        QFile::remove(file);
    if (m_MadeFolder)
        QDir().rmdir(m_Folder);
}

QString TPngSequenceSink::PictureName(int number) const {
    // Zero-padded to the least width: number 12 with 6 digits gives "000012", and a longer number
    // is not cut.
    return m_Before + QString("%1").arg(number, m_Digits, 10, QChar('0')) + m_After;
}

void TPngSequenceSink::WriteFrame(AVFrame* frame) {
    const QImage picture(frame->data[0], frame->width, frame->height, frame->linesize[0],
                         QImage::Format_RGBA8888);
    const QString file = PictureName(static_cast<int>(m_Written.size()) + 1);
    // The name is recorded before saving, so a half-written file is also removed when the sequence
    // is not finished.
    m_Written << file;
    if (!picture.save(file, "PNG"))
        throw EExportError("Cannot write " + file.toStdString());
}
