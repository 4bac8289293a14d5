// Open-file dialog filters written as "Caption|patterns|Caption|patterns" (patterns separated by ';')
// turned into Qt's "Name (pattern pattern);;Name (pattern)" form.
#pragma once

#include <QString>

QString ConvertDialogFilter(const char* Filter);
