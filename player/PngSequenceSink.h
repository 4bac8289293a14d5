// Writes each exported RGBA frame as a PNG picture, numbered from 1: by a name pattern with one %d
// or %0Nd (chart-%06d.png: chart-000001.png, ...), or into a folder as 000001.png, 000002.png, ...
// An unfinished sequence (a failure, a cancel) removes the pictures it wrote, and the folder when it
// made it.
#pragma once

#include "MediaWriter.h"

#include <QString>
#include <QStringList>

class TPngSequenceSink : public TFrameSink {
public:
    // `output` is a pattern when it holds a '%', else a folder. A pattern needs exactly one %d or
    // %0Nd (N up to 9) and no other '%' (EExportError otherwise).
    explicit TPngSequenceSink(const QString& output);
    ~TPngSequenceSink() override;

    void WriteFrame(AVFrame* frame) override;
    void Finish() override { m_Finished = true; }

    // The picture's name for frame `number` (from 1).
    QString PictureName(int number) const;

private:
    QString m_Folder;
    // The name before and after the number, and the number's least width (pattern form).
    QString m_Before, m_After;
    int m_Digits = 6;
    bool m_MadeFolder = false;
    bool m_Finished = false;
    QStringList m_Written;
};
