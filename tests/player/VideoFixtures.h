// Short test videos made by ffmpeg at test time: 12 s of a moving test pattern with a burned-in
// running counter, 320 x 240 at 25 frames per second, one keyframe per second.
#pragma once

#include <QString>
#include <QStringList>

// The five containers the video dialog lists, with the codec each usually carries.
QStringList VideoExtensions();
// Writes Folder/video.<Extension>; returns its path, or an empty text with the reason in Error.
QString MakeTestVideo(const QString& Folder, const QString& Extension, QString& Error);
