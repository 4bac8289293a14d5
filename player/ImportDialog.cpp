/*
 * Builds the controls, then detects the layout with the remembered choices and, if that fails,
 * with none. A change to the separator, decimal mark or header detects again from those three
 * alone; a change to any other control detects again from every shown choice. Detect writes its
 * result back into the controls while m_Filling is set, so the signals raised by those writes
 * start no new detection, and then ShowRows redraws the preview from the stored head. Options
 * reads the controls back, with columns given as 1-based positions.
 */
#include "ImportDialog.h"

#include "Exceptions.h"
#include "TextCells.h"
#include "TextLayout.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Rows of data the dialog shows.
constexpr int kShownRows = 10;

// The order of kSeparators is the item order of SeparatorBox; Options and Detect map between index
// and character through it.
struct TSeparatorChoice {
    const char* Text;
    char Separator;
};
const TSeparatorChoice kSeparators[] = {{"Comma", ','}, {"Semicolon", ';'}, {"Tab", '\t'}, {"Blanks", ' '}};

// The order here matches UnitBox's items, so an index into one is an index into the other.
const dataimport::AccelUnit kUnits[] = {dataimport::AccelUnit::G, dataimport::AccelUnit::MilliG,
                                        dataimport::AccelUnit::MetresPerSecond2};

// The head up to its last whole line: a line cut by the head's end would read as a ragged one.
std::string WholeLines(std::string head) {
    // For example, "a,b\nc,d\ne," becomes "a,b\nc,d\n"; a head with no newline is kept whole.
    const auto end = head.find_last_of('\n');
    if (end != std::string::npos)
        head.resize(end + 1);
    return head;
}

} // namespace

TImportDialog::TImportDialog(QWidget* parent, const std::string& fileName, std::string head,
                             const dataimport::ImportOptions& choices)
    : QDialog(parent), m_FileName(fileName), m_Head(WholeLines(std::move(head))) {
    setWindowTitle(QStringLiteral("Import %1").arg(QString::fromStdString(fileName)));
    auto* layout = new QVBoxLayout(this);

    Rows = new QTableWidget(this);
    Rows->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Rows->setSelectionMode(QAbstractItemView::NoSelection);
    Rows->setMinimumSize(560, 220);
    layout->addWidget(Rows, 1);

    auto* form = new QFormLayout;
    SeparatorBox = new QComboBox(this);
    for (const TSeparatorChoice& s : kSeparators)
        SeparatorBox->addItem(QString::fromLatin1(s.Text));
    form->addRow(QStringLiteral("Separator"), SeparatorBox);
    DecimalBox = new QComboBox(this);
    DecimalBox->addItems({QStringLiteral("Point (1.5)"), QStringLiteral("Comma (1,5)")});
    form->addRow(QStringLiteral("Decimal mark"), DecimalBox);
    HeaderBox = new QCheckBox(QStringLiteral("The first row names the columns"), this);
    form->addRow(QStringLiteral("Header row"), HeaderBox);
    auto* timeRow = new QHBoxLayout;
    TimeBox = new QComboBox(this);
    RateBox = new QDoubleSpinBox(this);
    RateBox->setRange(0.001, 1e9);
    RateBox->setDecimals(3);
    RateBox->setSuffix(QStringLiteral(" Hz"));
    // 1000 Hz stands until a detection by rate fills in its own value.
    RateBox->setValue(1000);
    timeRow->addWidget(TimeBox, 1);
    timeRow->addWidget(RateBox);
    form->addRow(QStringLiteral("Time"), timeRow);
    UnitBox = new QComboBox(this);
    for (dataimport::AccelUnit unit : kUnits)
        UnitBox->addItem(QString::fromUtf8(
            unit == dataimport::AccelUnit::MetresPerSecond2 ? "m/s\u00b2" : dataimport::UnitName(unit)));
    form->addRow(QStringLiteral("Units"), UnitBox);
    const char* const axisNames[3] = {"X", "Y", "Z"};
    for (int a = 0; a < 3; ++a) {
        AxisBoxes[a] = new QComboBox(this);
        form->addRow(QString::fromLatin1(axisNames[a]), AxisBoxes[a]);
    }
    layout->addLayout(form);
    Message = new QLabel(this);
    Message->setWordWrap(true);
    layout->addWidget(Message);
    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(Buttons);
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Detection runs before any signal is connected, so filling the controls here calls neither
    // handler.
    Detect(choices);
    // The choices remembered may no longer fit this file: then it is read as if new.
    if (!m_Error.isEmpty())
        Detect({});

    for (QComboBox* box : {SeparatorBox, DecimalBox})
        connect(box, &QComboBox::currentIndexChanged, this, [this] { LayoutChanged(); });
    connect(HeaderBox, &QCheckBox::toggled, this, [this] { LayoutChanged(); });
    for (QComboBox* box : {TimeBox, UnitBox, AxisBoxes[0], AxisBoxes[1], AxisBoxes[2]})
        connect(box, &QComboBox::currentIndexChanged, this, [this] { ChoiceChanged(); });
    connect(RateBox, &QDoubleSpinBox::valueChanged, this, [this] { ChoiceChanged(); });
}

dataimport::ImportOptions TImportDialog::Options() const {
    dataimport::ImportOptions o;
    // An index of -1 (no current item) falls back to the first entry.
    o.Separator = kSeparators[std::max(0, SeparatorBox->currentIndex())].Separator;
    o.DecimalComma = DecimalBox->currentIndex() == 1;
    o.HasHeader = HeaderBox->isChecked();
    // Columns are chosen by position: the names are the file's, the positions hold for its shape.
    if (TimeBox->currentIndex() <= 0)
        o.RateHz = RateBox->value();
    else
        o.TimeColumn = std::to_string(TimeBox->currentIndex());
    for (QComboBox* box : AxisBoxes)
        o.Columns.push_back(std::to_string(box->currentIndex() + 1));
    o.Units = kUnits[std::max(0, UnitBox->currentIndex())];
    return o;
}

QString TImportDialog::Error() const {
    return m_Error;
}

void TImportDialog::Detect(const dataimport::ImportOptions& choices) {
    try {
        // On failure m_Found keeps the previous result; Found() is only valid while Error() is
        // empty.
        m_Found = dataimport::DetectTextLayout(m_Head, choices, m_FileName).Found;
        m_Error.clear();
    } catch (const Exception& error) {
        m_Error = QString::fromStdString(error.Message);
    }
    // OK is enabled only while the choices detect without error; on error the controls and rows
    // keep what they showed before.
    Buttons->button(QDialogButtonBox::Ok)->setEnabled(m_Error.isEmpty());
    if (!m_Error.isEmpty()) {
        Message->setText(m_Error);
        return;
    }
    Message->setText(QStringLiteral("Detected as shown; change what is wrong."));
    // m_Filling makes LayoutChanged and ChoiceChanged return at once while the controls are being
    // set below.
    m_Filling = true;
    const dataimport::Detection& d = m_Found;
    // A separator not in the list leaves the box as it was.
    for (int i = 0; i < int(std::size(kSeparators)); ++i)
        if (kSeparators[i].Separator == d.Separator)
            SeparatorBox->setCurrentIndex(i);
    DecimalBox->setCurrentIndex(d.DecimalComma ? 1 : 0);
    HeaderBox->setChecked(d.HasHeader);
    QStringList names;
    for (const std::string& name : d.ColumnNames)
        names << QString::fromStdString(name);
    TimeBox->clear();
    TimeBox->addItem(QStringLiteral("Sample rate"));
    TimeBox->addItems(names);
    // A time column n (0-based) is shown at index n + 1, after "Sample rate".
    TimeBox->setCurrentIndex(d.Time == dataimport::TimeKind::Rate ? 0 : d.TimeColumn + 1);
    if (d.Time == dataimport::TimeKind::Rate)
        RateBox->setValue(d.RateHz);
    RateBox->setEnabled(d.Time == dataimport::TimeKind::Rate);
    for (int a = 0; a < 3; ++a) {
        AxisBoxes[a]->clear();
        AxisBoxes[a]->addItems(names);
        AxisBoxes[a]->setCurrentIndex(d.AxisColumns[size_t(a)]);
    }
    for (int i = 0; i < int(std::size(kUnits)); ++i)
        if (kUnits[i] == d.Units)
            UnitBox->setCurrentIndex(i);
    m_Filling = false;
    ShowRows();
}

void TImportDialog::ShowRows() {
    const dataimport::Detection& d = m_Found;
    Rows->clear();
    Rows->setColumnCount(int(d.ColumnNames.size()));
    QStringList headers;
    for (size_t c = 0; c < d.ColumnNames.size(); ++c) {
        QString role;
        // A column used for an axis is labelled with that axis instead of "time"; a column named
        // "accy" chosen for Y shows "accy\n(Y)".
        if (int(c) == d.TimeColumn && d.Time != dataimport::TimeKind::Rate)
            role = QStringLiteral("time");
        for (int a = 0; a < 3; ++a)
            if (d.AxisColumns[size_t(a)] == int(c))
                role = QString(QChar(u'X' + a));
        headers << QString::fromStdString(d.ColumnNames[c]) +
                       (role.isEmpty() ? QString() : "\n(" + role + ")");
    }
    Rows->setHorizontalHeaderLabels(headers);
    // The first rows of data, after the header and any comment or blank line.
    std::vector<std::string> cells;
    int row = 0;
    size_t pos = 0;
    // Without a header, the first non-blank line is already data.
    bool headerSeen = !d.HasHeader;
    Rows->setRowCount(0);
    while (pos < m_Head.size() && row < kShownRows) {
        size_t end = m_Head.find('\n', pos);
        if (end == std::string::npos)
            end = m_Head.size();
        std::string_view line(m_Head.data() + pos, end - pos);
        pos = end + 1;
        if (pos <= 4 && line.substr(0, 3) == "\xEF\xBB\xBF")
            line.remove_prefix(3);
        // Lines ending in CRLF lose the CR, so the last cell carries no stray character.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::string_view trimmed = dataimport::TrimBlanks(line);
        // Blank and '#' lines are skipped and do not count toward the ten rows shown.
        if (trimmed.empty() || trimmed[0] == '#')
            continue;
        if (!headerSeen) {
            headerSeen = true;
            continue;
        }
        // Cells beyond the detected column count are dropped; a short row leaves its last cells
        // empty.
        dataimport::SplitCells(line, d.Separator, cells);
        Rows->insertRow(row);
        for (size_t c = 0; c < cells.size() && c < d.ColumnNames.size(); ++c)
            Rows->setItem(row, int(c), new QTableWidgetItem(QString::fromStdString(cells[c])));
        ++row;
    }
    Rows->resizeColumnsToContents();
}

void TImportDialog::LayoutChanged() {
    if (m_Filling)
        return;
    // Only the separator, decimal mark and header are passed, so the time, units and axis columns
    // are detected afresh for the new layout.
    dataimport::ImportOptions layout;
    const dataimport::ImportOptions shown = Options();
    layout.Separator = shown.Separator;
    layout.DecimalComma = shown.DecimalComma;
    layout.HasHeader = shown.HasHeader;
    Detect(layout);
}

void TImportDialog::ChoiceChanged() {
    if (m_Filling)
        return;
    // The rate box is enabled only while "Sample rate" is chosen.
    RateBox->setEnabled(TimeBox->currentIndex() <= 0);
    Detect(Options());
}
