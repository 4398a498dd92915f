/*
 * Lets the user pick the codec format one PCM source is converted to, in two steps: a format tag,
 * then one concrete format of that tag. Every format the source can become is listed once, at
 * construction, into formats. FormatCB carries each tag as item data, and AttributesCB carries
 * each matching format's position in formats, so Select and Selected both work through those
 * positions. AcmFormatChoose puts the dialog around a raw byte buffer: it reads the opening format
 * from the buffer and writes the chosen one back.
 */
#include "app/forms/acm_format_chooser.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cstring>

#include "encoders/acm/acm_manager.h"

namespace {

// "22.050 kHz, 4 Bit, Stereo    21 KB/s", the rate in kilobytes as users compare them.
QString AttributesText(const TAcmFormat& f) {
    // Adding 512 before dividing by 1024 rounds to the nearest kilobyte: 22050 bytes per second
    // gives 22562 / 1024 = 22.
    const unsigned kilobytes = (f.AvgBytesPerSec + 512) / 1024;
    return QString::fromStdString(AcmFormatDetails(f)) + QString("    %1 KB/s").arg(kilobytes);
}

}  // namespace

TAcmFormatChooser::TAcmFormatChooser(const QString& title, const TAcmFormat& source,
                                     const TAcmFormat* initial, QWidget* parent)
    : QDialog(parent), formats(AcmEnumFormats(source)) {
    setObjectName("AcmFormatChooser");
    setWindowTitle(title);
    FormatLB = new QLabel("&Format:", this);
    FormatCB = new QComboBox(this);
    FormatLB->setBuddy(FormatCB);
    AttributesLB = new QLabel("&Attributes:", this);
    AttributesCB = new QComboBox(this);
    AttributesLB->setBuddy(AttributesCB);
    AttributesCB->setMinimumContentsLength(34);
    AttributesCB->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    for (uint16_t tag : AcmEnumFormatTags(source))
        FormatCB->addItem(QString::fromStdString(AcmFormatTagName(tag)), tag);

    OKBT = new QPushButton("OK", this);
    OKBT->setDefault(true);
    CancelBT = new QPushButton("Cancel", this);
    auto* grid = new QGridLayout;
    grid->addWidget(FormatLB, 0, 0);
    grid->addWidget(FormatCB, 0, 1);
    grid->addWidget(AttributesLB, 1, 0);
    grid->addWidget(AttributesCB, 1, 1);
    grid->setColumnStretch(1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBT);
    buttons->addWidget(CancelBT);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(FormatCB, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { FormatCBChange(); });
    connect(OKBT, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBT, &QPushButton::clicked, this, &QDialog::reject);
    // FormatCB got its first tag before the connection above existed, so that change was never
    // signalled; this call fills the attributes for the tag shown. Select has to come after it,
    // because it looks up an item in the attributes list.
    FormatCBChange();
    if (initial != nullptr)
        Select(*initial);
    // When the tag shown has no formats there is nothing to confirm, so OK starts disabled.
    OKBT->setEnabled(AttributesCB->count() > 0);
}

void TAcmFormatChooser::FormatCBChange() {
    AttributesCB->clear();
    if (FormatCB->currentIndex() < 0)
        return;
    const auto tag = static_cast<uint16_t>(FormatCB->currentData().toUInt());
    // The item data is the format's position in formats, not its row in the list, so Selected can
    // index formats directly.
    for (size_t i = 0; i < formats.size(); ++i) {
        if (formats[i].FormatTag == tag)
            AttributesCB->addItem(AttributesText(formats[i]), static_cast<int>(i));
    }
}

bool TAcmFormatChooser::Select(const TAcmFormat& format) {
    for (size_t i = 0; i < formats.size(); ++i) {
        if (!(formats[i] == format))
            continue;
        // Changing the tag refills AttributesCB through the connected slot before the matching
        // item is looked up; if the tag is already current, the list already holds its formats.
        FormatCB->setCurrentIndex(FormatCB->findData(format.FormatTag));
        AttributesCB->setCurrentIndex(AttributesCB->findData(static_cast<int>(i)));
        return true;
    }
    return false;
}

bool TAcmFormatChooser::Selected(TAcmFormat& format) const {
    if (AttributesCB->currentIndex() < 0)
        return false;
    format = formats[static_cast<size_t>(AttributesCB->currentData().toInt())];
    return true;
}

bool AcmFormatChoose(const QString& title, const TAcmFormat& source, uint8_t* buffer, int size) {
    TAcmFormat initial;
    // Bytes that do not parse as a format make the chooser open on the first format offered.
    const bool hasInitial = TAcmFormat::FromBytes(buffer, size, initial);
    TAcmFormatChooser chooser(title, source, hasInitial ? &initial : nullptr);
    TAcmFormat chosen;
    // A chosen format longer than the buffer is refused and the buffer stays untouched, the same
    // as on cancel or with no selection.
    if (chooser.exec() != QDialog::Accepted || !chooser.Selected(chosen) || chosen.Size() > size)
        return false;
    std::memset(buffer, 0, static_cast<size_t>(size));
    chosen.ToBytes(buffer);
    return true;
}
