// The 16 x 16 pictures of the play, pause and stop buttons: a disc with a white symbol, drawn on
// magenta, which is their transparent colour.
#pragma once

#include <QPixmap>

QPixmap PlayPicture();  // blue disc, white right-pointing triangle
QPixmap PausePicture(); // orange disc, two white bars
QPixmap StopPicture();  // orange disc, white square
