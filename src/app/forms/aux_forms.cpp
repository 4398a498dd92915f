#include "app/forms/aux_forms.h"

#include <QMessageBox>

#include <QDesktopServices>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

#include "app/format_text.h"
#include "app/shell.h"
#include "frontend/version.h"

namespace {

const char kWebAddress[] = "https://quillwave.brassmoor.org/";
const char kMailAddress[] = "quillwave@brassmoor.org";
const char kCredits[] =
    "Quillwave records what your computer hears, straight to disk.\n\n"
    "Ogg Vorbis encoding: libvorbis and libogg by the Xiph.Org Foundation.\n"
    "Audio capture: PortAudio.\n"
    "User interface: Qt.\n\n"
    "Thanks to everyone who reported problems and tried early versions.";

// Makes a centred label that looks like a link. Activating it calls open instead of following the
// href, and the text is HTML-escaped so that characters such as & or < show as typed.
QLabel* Link(QWidget* parent, const QString& text, const std::function<void()>& open) {
    auto* label = new QLabel("<a href=\"#\" style=\"color: blue\">" + text.toHtmlEscaped() + "</a>", parent);
    label->setAlignment(Qt::AlignCenter);
    label->setCursor(Qt::PointingHandCursor);
    QObject::connect(label, &QLabel::linkActivated, parent, [open](const QString&) { open(); });
    return label;
}

}  // namespace

QString VersionText() {
    return QString::fromStdString(
        FormatText("Version %d.%d.%d (Build %d)", kVersionMajor, kVersionMinor, kVersionPatch, kBuildNumber));
}

TAboutFM::TAboutFM(QWidget* main, std::function<std::string(const std::string&)> q)
    : QDialog(main), mainWindow(main), query(std::move(q)) {
    setObjectName("AboutFM");
    setWindowTitle("About Quillwave");
    // The size is fixed, and FormShow uses this width() and height() to centre the dialog.
    setFixedSize(360, 300);
    AboutPC = new QTabWidget(this);
    auto* about = new QWidget;
    TitleLB = new QLabel("Quillwave", about);
    TitleLB->setAlignment(Qt::AlignCenter);
    VersionLB = new QLabel("Internal Version", about);
    VersionLB->setAlignment(Qt::AlignCenter);
    auto* notice = new QLabel("A desktop audio recorder.\nCopyright Brassmoor. All rights reserved.", about);
    notice->setAlignment(Qt::AlignCenter);
    // The documentation link goes through OpenManual; the lambda passed to it shows an error
    // naming the manual's path, which is also the link's tooltip.
    HelpLB = Link(about, "Documentation (launches web browser)", [this] {
        OpenManual([this] {
            QMessageBox::critical(
                this, "Error",
                "The manual could not be opened: the desktop has no application for web pages. "
                "It is the file \"" +
                    ManualPath() + "\".");
        });
    });
    HelpLB->setToolTip(ManualPath());
    WebLB = Link(about, kWebAddress, [] { QDesktopServices::openUrl(QUrl(kWebAddress)); });
    MailLB =
        Link(about, kMailAddress, [] { QDesktopServices::openUrl(QUrl(QString("mailto:") + kMailAddress)); });
    auto* aboutLayout = new QVBoxLayout(about);
    for (QWidget* w : std::initializer_list<QWidget*>{TitleLB, VersionLB, notice, HelpLB, WebLB, MailLB}) {
        aboutLayout->addWidget(w);
    }
    // The text tabs are created without a parent; addTab below reparents them into the tab widget.
    EncodersMO = new QPlainTextEdit;
    EncodersMO->setReadOnly(true);
    CreditsMO = new QPlainTextEdit;
    CreditsMO->setReadOnly(true);
    AboutPC->addTab(about, "&About");
    AboutPC->addTab(EncodersMO, "&Encoders");
    AboutPC->addTab(CreditsMO, "&Credits");
    OKBT = new QPushButton("&OK", this);
    OKBT->setDefault(true);
    connect(OKBT, &QPushButton::clicked, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(AboutPC);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBT);
    buttons->addStretch(1);
    layout->addLayout(buttons);
}

void TAboutFM::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TAboutFM::FormShow() {
    // Without a main window the dialog keeps whatever position it already has.
    if (mainWindow != nullptr) {
        move(mainWindow->x() + (mainWindow->width() - width()) / 2,
             mainWindow->y() + (mainWindow->height() - height()) / 2);
    }
    // Every showing starts on the About tab.
    AboutPC->setCurrentIndex(0);
    // The title's own face is loaded when the window is first shown, not at every start.
    if (TitleLB->font().pixelSize() != 24) {
        QFont title("DejaVu Sans");
        title.setPixelSize(24);
        TitleLB->setFont(title);
    }
    CreditsMO->setPlainText(kCredits);
    VersionLB->setText(VersionText());
    QStringList lines{"", "\t\tEncoder information", ""};
    int count = 0;
    // std::stoi throws on a reply that is not a number or is out of int range, and such a reply
    // lists no encoders. A reply of "3" asks for encoders 0, 1 and 2.
    try {
        count = std::stoi(query("encoder get count"));
    } catch (const std::exception&) {
        count = 0;
    }
    for (int i = 0; i < count; ++i) {
        const std::string id = query(FormatText("encoder get %d", i));
        // An index that the query answers with "NULL" has no encoder and adds no lines.
        if (id == "NULL")
            continue;
        lines << "- " + QString::fromStdString(query("encoder command " + id + " get description")) << ""
              << QString::fromStdString(query("encoder command " + id + " get copyright")) << "";
    }
    EncodersMO->setPlainText(lines.join('\n'));
}

TGlobalSettingsFM::TGlobalSettingsFM(QWidget* parent) : QDialog(parent) {
    setObjectName("GlobalSettingsFM");
    setWindowTitle("Quillwave Settings");
    auto* group = new QGroupBox("User Interface", this);
    ConfirmOverwriteCB = new QCheckBox("Confirm &overwrite of existing files", group);
    TrayLargePeakBarCB = new QCheckBox("Show &volume bar while minimized", group);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(ConfirmOverwriteCB);
    groupLayout->addWidget(TrayLargePeakBarCB);
    auto* recording = new QGroupBox("Recording", this);
    auto* deviceLabel = new QLabel("&Input device", recording);
    InputDeviceCB = new QComboBox(recording);
    InputDeviceCB->setObjectName("InputDeviceCB");
    InputDeviceCB->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    InputDeviceCB->setMinimumContentsLength(28);
    deviceLabel->setBuddy(InputDeviceCB);
    ExpandDateTimeCB = new QCheckBox("Expand &date and time in file names", recording);
    ExpandDateTimeCB->setObjectName("ExpandDateTimeCB");
    ExpandDateTimeCB->setToolTip(
        "%Y %m %d %H %M %S %j %a %b in the output name become the date and time\n"
        "at which each file of a recording is opened");
    auto* recordingLayout = new QVBoxLayout(recording);
    recordingLayout->addWidget(deviceLabel);
    recordingLayout->addWidget(InputDeviceCB);
    recordingLayout->addWidget(ExpandDateTimeCB);
    auto* tagsGroup = new QGroupBox("Tags", this);
    tagsGroup->setToolTip(
        "Every recorded file carries these, with its start time and the program's name;\n"
        "%Y %m %d %H %M %S %j %a %b become the date and time at which each file is opened");
    auto* tagsLayout = new QFormLayout(tagsGroup);
    // The struct holds references to the member pointers, so assigning t.edit in the loop sets
    // TitleED and the others. name supplies the object name, such as "TitleED", and the accessible
    // name.
    const struct {
        QLineEdit*& edit;
        const char* caption;
        const char* name;
    } tagEdits[] = {{TitleED, "&Title:", "Title"},
                    {ArtistED, "&Artist:", "Artist"},
                    {AlbumED, "Al&bum:", "Album"},
                    {CommentED, "&Comment:", "Comment"}};
    for (const auto& t : tagEdits) {
        t.edit = new QLineEdit(tagsGroup);
        t.edit->setObjectName(QString(t.name) + "ED");
        t.edit->setAccessibleName(t.name);
        auto* label = new QLabel(t.caption, tagsGroup);
        label->setBuddy(t.edit);
        tagsLayout->addRow(label, t.edit);
    }
    // The default source asks the capture layer and discards its error text; whatever devices it
    // returns are listed.
    ListDevices = [] {
        std::vector<TCaptureDevice> devices;
        std::string ignored;
        ListCaptureDevices(devices, ignored);
        return devices;
    };
    OKBT = new QPushButton("OK", this);
    OKBT->setDefault(true);
    CancelBT = new QPushButton("Cancel", this);
    connect(OKBT, &QPushButton::clicked, this, [this] { OKBTClick(); });
    connect(CancelBT, &QPushButton::clicked, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(recording);
    layout->addWidget(tagsGroup);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBT);
    buttons->addWidget(CancelBT);
    layout->addLayout(buttons);
    // The fixed size comes from the layout's size hint, so the dialog fits its content and cannot
    // be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TGlobalSettingsFM::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TGlobalSettingsFM::FormShow() {
    ConfirmOverwriteCB->setChecked(Settings.ConfirmOverwrite);
    TrayLargePeakBarCB->setChecked(Settings.TrayLargePeakBar);
    ExpandDateTimeCB->setChecked(Settings.ExpandDateTime);
    // Looked for at every showing: devices come and go.
    InputDeviceCB->clear();
    // The first entry carries an empty name, so an empty InputDevice setting selects it, and
    // choosing it stores an empty string.
    InputDeviceCB->addItem("System default", QString());
    for (const TCaptureDevice& d : ListDevices ? ListDevices() : std::vector<TCaptureDevice>()) {
        InputDeviceCB->addItem(QString::fromStdString(d.description), QString::fromStdString(d.name));
        // The device name, which is the value stored, is shown as the entry's tooltip next to its
        // description.
        InputDeviceCB->setItemData(InputDeviceCB->count() - 1, QString::fromStdString(d.name),
                                   Qt::ToolTipRole);
    }
    const QString chosen = QString::fromStdString(Settings.InputDevice);
    int index = InputDeviceCB->findData(chosen);
    if (index < 0) {
        // A chosen device that is not there now stays chosen until another is picked.
        InputDeviceCB->addItem(chosen + " (not present)", chosen);
        index = InputDeviceCB->count() - 1;
    }
    InputDeviceCB->setCurrentIndex(index);
    TitleED->setText(QString::fromStdString(Settings.Tags.Title));
    ArtistED->setText(QString::fromStdString(Settings.Tags.Artist));
    AlbumED->setText(QString::fromStdString(Settings.Tags.Album));
    CommentED->setText(QString::fromStdString(Settings.Tags.Comment));
    OKBT->setFocus();
}

void TGlobalSettingsFM::OKBTClick() {
    const struct {
        QLineEdit* edit;
        std::string* value;
        const char* name;
    } tagEdits[] = {{TitleED, &Settings.Tags.Title, "title"},
                    {ArtistED, &Settings.Tags.Artist, "artist"},
                    {AlbumED, &Settings.Tags.Album, "album"},
                    {CommentED, &Settings.Tags.Comment, "comment"}};
    // Every tag is checked before anything is stored. The first one that fails shows a warning
    // naming it, takes focus, and leaves Settings unchanged with the dialog still open.
    for (const auto& t : tagEdits) {
        if (!TagValueExpands(t.edit->text().toStdString())) {
            QMessageBox::warning(this, "Warning",
                                 QString("The %1 holds a % that names no date or time field (use %Y %m %d %H "
                                         "%M %S %j %a %b, or %% for %).")
                                     .arg(t.name));
            t.edit->setFocus();
            return;
        }
    }
    Settings.ConfirmOverwrite = ConfirmOverwriteCB->isChecked();
    Settings.TrayLargePeakBar = TrayLargePeakBarCB->isChecked();
    Settings.ExpandDateTime = ExpandDateTimeCB->isChecked();
    // Stores the item data rather than the shown text: the device name, which is empty for System
    // default and is the remembered name for a missing device.
    Settings.InputDevice = InputDeviceCB->currentData().toString().toStdString();
    for (const auto& t : tagEdits)
        *t.value = t.edit->text().toStdString();
    accept();
}

// A frameless tool window kept above other windows.
TTrayPeakBarFM::TTrayPeakBarFM()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("TrayPeakBarFM");
    PeakPB = new QProgressBar(this);
    PeakPB->setOrientation(Qt::Vertical);
    PeakPB->setRange(0, 32768);
    PeakPB->setTextVisible(false);
    SchlepperPL = new QFrame(this);
    // The marker spans the whole window width of 26 pixels, which is the level bar's 22 plus the
    // 2-pixel inset on each side, and is 3 pixels high.
    SchlepperPL->setFixedSize(26, 3);
    // Filling the background makes the Window colour that SetMarker puts in the palette show as
    // the marker's colour.
    SchlepperPL->setAutoFillBackground(true);
    // Starts as a black marker at the bottom of the bar (fromTop 1.0).
    SetMarker(1.0, Qt::black);
}

void TTrayPeakBarFM::SetLevel(int peak) {
    PeakPB->setValue(peak);
}

void TTrayPeakBarFM::SetMarker(double fromTop, const QColor& colour) {
    const QRect bar = PeakPB->geometry();
    const int halfMarker = SchlepperPL->height() / 2;
    // fromTop is a fraction of the bar's height measured from its top, and the marker is centred
    // on that point. With the bar at top 2 and 100 high, 0.25 gives 25 + 2 - 1 = 26.
    SchlepperPL->move(0, static_cast<int>(fromTop * bar.height() + bar.top() - halfMarker));
    QPalette palette = SchlepperPL->palette();
    palette.setColor(QPalette::Window, colour);
    SchlepperPL->setPalette(palette);
}

void TTrayPeakBarFM::FormShow(const QRect& avoid) {
    // Along the right edge of what panels leave free, and never over the tray icon, which a
    // panel that reserves no room may hold there.
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen, a 1024 by 768 area is assumed.
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // A full-height strip as wide as the marker along the area's right edge; right() is the last
    // pixel column, hence the + 1.
    QRect bar(area.right() + 1 - SchlepperPL->width(), area.top(), SchlepperPL->width(), area.height());
    // The half of the screen the icon is in decides which end is cut. An icon in the top half
    // moves the bar's top below it; otherwise the bar ends above it. Example: with the area
    // starting at y 0 and the icon at y 0 to 23, the bar starts at y 24.
    if (avoid.isValid() && avoid.intersects(bar)) {
        if (avoid.center().y() < area.center().y())
            bar.setTop(avoid.bottom() + 1);
        else
            bar.setBottom(avoid.top() - 1);
    }
    setGeometry(bar);
    // The level bar sits 2 pixels inside the window on every side.
    PeakPB->setGeometry(2, 2, 22, bar.height() - 4);
    show();
}
