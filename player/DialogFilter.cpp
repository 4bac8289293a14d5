#include "DialogFilter.h"

#include <QStringList>

QString ConvertDialogFilter(const char* Filter) {
    const QStringList parts = QString::fromUtf8(Filter).split(u'|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        // Qt shows the name and lists the patterns itself, so a caption's own "(patterns)" goes.
        QString name = parts[i].trimmed();
        if (name.endsWith(u')') && name.contains(u'('))
            name = name.left(name.lastIndexOf(u'(')).trimmed();
        QStringList patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts);
        for (QString& pattern : patterns) {
            pattern = pattern.trimmed();
            // "*.*" means every file, also those without a dot in their name.
            if (pattern == QLatin1String("*.*"))
                pattern = QStringLiteral("*");
        }
        filters << name + QStringLiteral(" (") + patterns.join(u' ') + u')';
    }
    return filters.join(QStringLiteral(";;"));
}
