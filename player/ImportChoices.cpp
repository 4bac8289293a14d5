/*
 * Turns a text export's head, or a recording's detection, into a settings key by hashing a short
 * text describing its shape with SHA-1, and reads or writes an ImportOptions under the group
 * "Import/<key>". Loading tells the two kinds of saved choices apart by the ScaleG entry: a group
 * holding it is read as a recording's scale, rate and channels, and any other group is read as a
 * text layout only if it has a Separator. Saving removes the whole group first, then writes only
 * the options that are set. An empty key makes both load and save do nothing.
 */
#include "ImportChoices.h"

#include "Exceptions.h"
#include "TextLayout.h"

#include <QCryptographicHash>
#include <QSettings>
#include <QStringList>

namespace {

QString GroupOf(const QString& shape) {
    return QStringLiteral("Import/") + shape;
}

} // namespace

QString HeaderShapeKey(const std::string& head, const std::string& fileName) {
    dataimport::Detection d;
    try {
        // Detection runs with no choices, so the key depends only on the head itself; any
        // Exception gives an empty key, and then nothing is loaded or saved.
        d = dataimport::DetectTextLayout(head, {}, fileName).Found;
    } catch (const Exception&) {
        return {};
    }
    // With a header, the names are joined by the unit separator: a comma file with columns t, x
    // gives ",\x1ft\x1fx"; without a header, 4 columns give ",columns 4".
    std::string shape(1, d.Separator);
    if (d.HasHeader)
        for (const std::string& name : d.ColumnNames)
            shape += '\x1f' + name;
    else
        shape += "columns " + std::to_string(d.ColumnNames.size());
    // The 40-digit hex digest keeps slashes and control characters out of the key, since QSettings
    // would read a slash as a nested group.
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(shape), QCryptographicHash::Sha1).toHex());
}

QString RecordingShapeKey(const dataimport::Detection& found) {
    const std::string shape = "recording " + std::to_string(found.ColumnNames.size()) + " channels at " +
                              std::to_string(found.RateHz) + " Hz";
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(shape), QCryptographicHash::Sha1).toHex());
}

dataimport::ImportOptions LoadImportChoices(const QString& shape) {
    dataimport::ImportOptions o;
    if (shape.isEmpty())
        return o;
    QSettings settings;
    settings.beginGroup(GroupOf(shape));
    // The presence of ScaleG marks a recording's choices.
    if (settings.contains(QStringLiteral("ScaleG"))) {
        // A recording's choices: channels, rate and scale.
        o.ScaleG = settings.value(QStringLiteral("ScaleG")).toDouble();
        o.RateHz = settings.value(QStringLiteral("RateHz")).toDouble();
        const QStringList channels = settings.value(QStringLiteral("Columns")).toStringList();
        // A channel list is taken only with exactly three entries; otherwise Columns stays empty
        // and detection picks them.
        if (channels.size() == 3)
            for (const QString& c : channels)
                o.Columns.push_back(c.toStdString());
        return o;
    }
    if (!settings.contains(QStringLiteral("Separator")))
        return o;
    const int separator = settings.value(QStringLiteral("Separator")).toInt();
    // Only the four separators the dialog offers are accepted; any other stored value leaves
    // Separator unset.
    if (separator == ',' || separator == ';' || separator == '\t' || separator == ' ')
        o.Separator = char(separator);
    o.DecimalComma = settings.value(QStringLiteral("DecimalComma")).toBool();
    o.HasHeader = settings.value(QStringLiteral("HasHeader")).toBool();
    // A stored rate wins over a stored time column; only one of them is loaded.
    if (settings.contains(QStringLiteral("RateHz")))
        o.RateHz = settings.value(QStringLiteral("RateHz")).toDouble();
    else if (settings.contains(QStringLiteral("TimeColumn")))
        o.TimeColumn = settings.value(QStringLiteral("TimeColumn")).toString().toStdString();
    const QStringList columns = settings.value(QStringLiteral("Columns")).toStringList();
    if (columns.size() == 3)
        for (const QString& c : columns)
            o.Columns.push_back(c.toStdString());
    dataimport::AccelUnit unit;
    // An unknown unit name leaves Units unset.
    if (dataimport::UnitFromName(settings.value(QStringLiteral("Units")).toString().toStdString(), unit))
        o.Units = unit;
    return o;
}

void SaveImportChoices(const QString& shape, const dataimport::ImportOptions& choices) {
    if (shape.isEmpty())
        return;
    QSettings settings;
    // Removing the group first keeps options that are not set now from lingering from an earlier
    // save.
    settings.remove(GroupOf(shape));
    settings.beginGroup(GroupOf(shape));
    if (choices.Separator)
        settings.setValue(QStringLiteral("Separator"), int(*choices.Separator));
    if (choices.DecimalComma)
        settings.setValue(QStringLiteral("DecimalComma"), *choices.DecimalComma);
    if (choices.HasHeader)
        settings.setValue(QStringLiteral("HasHeader"), *choices.HasHeader);
    if (choices.RateHz)
        settings.setValue(QStringLiteral("RateHz"), *choices.RateHz);
    if (choices.ScaleG)
        settings.setValue(QStringLiteral("ScaleG"), *choices.ScaleG);
    if (choices.TimeColumn)
        settings.setValue(QStringLiteral("TimeColumn"), QString::fromStdString(*choices.TimeColumn));
    QStringList columns;
    for (const std::string& c : choices.Columns)
        columns << QString::fromStdString(c);
    // Columns is always written, even as an empty list.
    settings.setValue(QStringLiteral("Columns"), columns);
    if (choices.Units)
        settings.setValue(QStringLiteral("Units"), QString::fromLatin1(dataimport::UnitName(*choices.Units)));
}
