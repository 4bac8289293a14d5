// Writes each exported RGBA frame as a PNG picture into a folder (000001.png, 000002.png, ...). An
// unfinished sequence (a failure, a cancel) removes the pictures it wrote, and the folder when it
// made it.
#pragma once

#include "MediaWriter.h"

#include <QString>
#include <QStringList>

class TPngSequenceSink : public TFrameSink {
public:
    explicit TPngSequenceSink(const QString& folder);
    ~TPngSequenceSink() override;

    void WriteFrame(AVFrame* frame) override;
    void Finish() override { m_Finished = true; }

private:
    QString m_Folder;
    bool m_MadeFolder = false;
    bool m_Finished = false;
    QStringList m_Written;
};
