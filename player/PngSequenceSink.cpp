#include "PngSequenceSink.h"

#include <QDir>
#include <QFile>
#include <QImage>

extern "C" {
#include <libavutil/frame.h>
}

TPngSequenceSink::TPngSequenceSink(const QString& folder) : m_Folder(folder) {
    QDir dir(folder);
    if (!dir.exists()) {
        if (!QDir().mkpath(folder))
            throw EExportError("Cannot create the folder " + folder.toStdString());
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

void TPngSequenceSink::WriteFrame(AVFrame* frame) {
    const QImage picture(frame->data[0], frame->width, frame->height, frame->linesize[0],
                         QImage::Format_RGBA8888);
    const QString file =
        QDir(m_Folder).filePath(QString("%1.png").arg(m_Written.size() + 1, 6, 10, QChar('0')));
    m_Written << file;
    if (!picture.save(file, "PNG"))
        throw EExportError("Cannot write " + file.toStdString());
}
