// The window's pictures, drawn at start-up at the sizes the layout is designed for.
#pragma once

#include <QPixmap>

QPixmap LogoPicture();   // 86 x 86, decoded from PNG data like a shipped picture would be
QPixmap TopBanner();     // 900 x 50; the window shows its left part
QPixmap BottomBanner();  // 900 x 40
QPixmap TitleIcon();     // 24 x 24 with a transparent background; also the program's icon
QPixmap MinimiseGlyph(); // 29 x 18
QPixmap CloseGlyph();    // 48 x 18
