/*
 * Builds a dialog whose combo box rows map to filter kinds by position: four fixed rows, then one
 * row per entry of analysis::CfcClasses carrying the class number as item data. SetChoice puts a
 * FilterSpec into the fields and Choice reads them back. KindChanged enables only the fields the
 * row uses and notes a CFC class meant for a higher rate than the data's. accept keeps the dialog
 * open with the reason shown while the choice fails its checks.
 */
#include "FilterDialog.h"

#include "AnalysisError.h"
#include "CfcFilter.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// The kinds in the box's order: none, the three Butterworth bands, then each CFC class.
enum TKindRow { krNone, krLowPass, krHighPass, krBandPass, krFirstCfc };

} // namespace

TFilterDialog::TFilterDialog(QWidget* parent, const std::optional<analysis::FilterSpec>& current, double rate)
    : QDialog(parent), m_Rate(rate) {
    setWindowTitle("Filter");
    KindBox = new QComboBox(this);
    KindBox->addItems({"None", "Low-pass", "High-pass", "Band-pass"});
    // The class number stored as item data lets SetChoice find a CFC row by value and Choice read
    // it back without counting rows.
    for (int cfc : analysis::CfcClasses)
        KindBox->addItem(QString("CFC %1").arg(cfc), cfc);
    auto hzEdit = [this](double value) {
        auto* e = new QDoubleSpinBox(this);
        // The Hz boxes clamp to 0.001 Hz up to 1 MHz with three decimals; whether a corner suits
        // the data's rate is left to FilterSpec::Check in accept.
        e->setRange(0.001, 1e6);
        e->setDecimals(3);
        e->setSuffix(" Hz");
        e->setValue(value);
        return e;
    };
    LowHzEdit = hzEdit(10);
    HighHzEdit = hzEdit(100);
    OrderEdit = new QSpinBox(this);
    OrderEdit->setRange(1, analysis::MaxButterworthOrder);
    OrderEdit->setValue(4);
    ErrorLabel = new QLabel(this);
    ErrorLabel->setWordWrap(true);
    ErrorLabel->setStyleSheet("color: #c00000");
    NoteLabel = new QLabel(this);
    NoteLabel->setWordWrap(true);

    auto* form = new QFormLayout;
    form->addRow("Filter:", KindBox);
    form->addRow("Corner:", LowHzEdit);
    form->addRow("Upper corner:", HighHzEdit);
    form->addRow("Order:", OrderEdit);
    auto* rateLabel = new QLabel(
        rate > 0 ? QString("The data's rate: %1 Hz").arg(rate, 0, 'g', 6) : QString("No data loaded"), this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &TFilterDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TFilterDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(rateLabel);
    layout->addWidget(NoteLabel);
    layout->addWidget(ErrorLabel);
    layout->addWidget(buttons);
    // Connected before SetChoice, and KindChanged is still called after it, because choosing None
    // leaves the index at 0 and emits no change.
    connect(KindBox, &QComboBox::currentIndexChanged, this, [this] { KindChanged(); });
    SetChoice(current);
    KindChanged();
}

void TFilterDialog::SetChoice(const std::optional<analysis::FilterSpec>& filter) {
    using Kind = analysis::FilterSpec::Kind;
    if (!filter) {
        KindBox->setCurrentIndex(krNone);
        return;
    }
    switch (filter->Type) {
    case Kind::LowPass:
        KindBox->setCurrentIndex(krLowPass);
        break;
    case Kind::HighPass:
        KindBox->setCurrentIndex(krHighPass);
        break;
    case Kind::BandPass:
        KindBox->setCurrentIndex(krBandPass);
        break;
    case Kind::Cfc:
        // findData returns -1 for a class with no row, which max turns into row 0, None; returning
        // here leaves the Hz and order boxes as they were.
        KindBox->setCurrentIndex(std::max(0, KindBox->findData(filter->CfcClass)));
        return;
    }
    // Reached only for the three Butterworth kinds.
    LowHzEdit->setValue(filter->LowHz);
    HighHzEdit->setValue(filter->HighHz);
    OrderEdit->setValue(filter->Order);
}

std::optional<analysis::FilterSpec> TFilterDialog::Choice() const {
    using Kind = analysis::FilterSpec::Kind;
    const int row = KindBox->currentIndex();
    if (row == krNone)
        return std::nullopt;
    analysis::FilterSpec f;
    if (row >= krFirstCfc) {
        f.Type = Kind::Cfc;
        f.CfcClass = KindBox->currentData().toInt();
        return f;
    }
    f.Type = row == krLowPass ? Kind::LowPass : row == krHighPass ? Kind::HighPass : Kind::BandPass;
    f.LowHz = LowHzEdit->value();
    // HighHz is 0 for low- and high-pass, so only a band-pass carries its upper corner; the order
    // goes with every Butterworth kind.
    f.HighHz = f.Type == Kind::BandPass ? HighHzEdit->value() : 0;
    f.Order = OrderEdit->value();
    return f;
}

void TFilterDialog::KindChanged() {
    const int row = KindBox->currentIndex();
    const bool butterworth = row >= krLowPass && row <= krBandPass;
    LowHzEdit->setEnabled(butterworth);
    HighHzEdit->setEnabled(row == krBandPass);
    OrderEdit->setEnabled(butterworth);
    // A reason shown for the previous kind no longer applies.
    ErrorLabel->clear();
    // cfc stays 0 on the fixed rows, which hides the note; an unknown rate (0) hides it as well,
    // so the note shows only for a CFC row with a known rate below CfcRecommendedRate.
    const int cfc = row >= krFirstCfc ? KindBox->currentData().toInt() : 0;
    NoteLabel->setText(cfc && m_Rate > 0 && m_Rate < analysis::CfcRecommendedRate(cfc)
                           ? QString("CFC %1 is meant for at least %2 Hz; the data has %3 Hz")
                                 .arg(cfc)
                                 .arg(analysis::CfcRecommendedRate(cfc), 0, 'g', 6)
                                 .arg(m_Rate, 0, 'g', 6)
                           : QString());
}

void TFilterDialog::accept() {
    const std::optional<analysis::FilterSpec> f = Choice();
    // The negated comparison also refuses equal corners, such as 100 Hz and 100 Hz.
    if (f && f->Type == analysis::FilterSpec::Kind::BandPass && !(f->LowHz < f->HighHz)) {
        ErrorLabel->setText("A band-pass filter's lower corner must lie below its upper corner");
        return;
    }
    // With rate 0 Check is skipped and any choice closes the dialog; a failed Check shows its
    // message and keeps the dialog open.
    if (f && m_Rate > 0) {
        try {
            f->Check(m_Rate);
        } catch (const EAnalysisError& e) {
            ErrorLabel->setText(QString::fromStdString(e.Message));
            return;
        }
    }
    QDialog::accept();
}
