// A count of milliseconds shown as a time of day in the user's long time format (hours, minutes and
// whole seconds; a day or more shows its time of day only).
#pragma once

#include <QString>
#include <cstdint>

QString LongTimeText(uint32_t Milliseconds);

// The same with the milliseconds after the seconds ("00:02:05.400", "12:02:05.400 AM").
QString LongTimeTextMs(uint32_t Milliseconds);
