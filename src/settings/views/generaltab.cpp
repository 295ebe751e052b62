// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/views/generaltab.h"

#include "capture/dumps/dumpserver.h"
#include "capture/webhooks/webhookreceiver.h"
#include "core/appappearance.h"
#include "core/configstore.h"
#include "core/domainerror.h"
#include "core/errorpresenter.h"
#include "core/settingschange.h"
#include "databases/databasemanager.h"
#include "services/loginitemmanager.h"
#include "services/servicemanager.h"
#include "settings/generalsettings.h"
#include "settings/views/settingspage.h"
#include "ui/appearance.h"
#include "ui/appfont.h"
#include "ui/focusring.h"
#include "ui/icons.h"
#include "ui/spinner.h"
#include "ui/systemcolors.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Builds the General page and moves settings between its widgets and the stored configuration.
// `loadCurrentSettings` fills the widgets and keeps what it read in `m_loaded`. `applySettings`
// gathers the widgets, lets the port rows and then GeneralSettings::validate refuse them, and
// starts `applyTask`, which applies the change from `m_loaded` and reports back. The appearance
// goes its own way: a button stores and applies its choice at once. A PortRow wraps a PortStepper,
// which remembers text the spin box could not take.
struct AppearanceButton
{
    AppAppearance appearance;
    QString text;
    QString symbol;
};

// The order matters: the constructor makes its buttons in it, and `showAppearance` pairs the two
// lists by index.
const QList<AppearanceButton> &appearanceButtons()
{
    static const QList<AppearanceButton> buttons {
        {AppAppearance::system, u"System"_s, u"circle.lefthalf.filled"_s},
        {AppAppearance::light, u"Light"_s, u"sun.max.fill"_s},
        {AppAppearance::dark, u"Dark"_s, u"moon.fill"_s},
    };
    return buttons;
}

constexpr int highestPort = 65535;

// The arrows step within the row's range and never out of it (a value set outside it steps back
// towards it). A port typed is taken whole, up to the highest port, and checked against the range
// at the apply: a range checked digit by digit would turn 9090 into 909 on the way, a privileged
// port nobody asked for. Digits the box cannot take as a value (0, 25 below a row from 80, 65536)
// stay as typed and are remembered, so that the apply refuses them rather than the box quietly
// going back to a value typed on the way (6553) or before.
class PortStepper final : public QSpinBox
{
public:
    PortStepper(int minimum, int maximum, QWidget *parent)
        : QSpinBox(parent)
        , m_stepMaximum(maximum)
    {
        setRange(minimum, highestPort);
        // textEdited is sent for the user's typing and not for text the program sets, so only
        // typed text is remembered.
        connect(lineEdit(), &QLineEdit::textEdited, this,
                [this](const QString &text) { m_typed = text.trimmed(); });
        // A value taken (typed, stepped or set) is what the box holds.
        connect(this, &QSpinBox::valueChanged, this, [this] { m_typed.clear(); });
    }

    // What the user last typed, unless a value was set since.
    QString typed() const { return m_typed; }
    // Needed after setting a value the box already holds: that sends no valueChanged, and the
    // typed text would otherwise remain.
    void forgetTyped() { m_typed.clear(); }

    // The base class calls 65536 invalid, and the line edit would then drop the last digit.
    // Calling it intermediate lets the digits stay while the value remains 6553. Input with
    // letters in it is still refused.
    QValidator::State validate(QString &input, int &position) const override
    {
        const QValidator::State state = QSpinBox::validate(input, position);
        const QString digits = input.trimmed();
        // The test for empty is needed because all_of is true of an empty text.
        const bool allDigits = !digits.isEmpty()
            && std::all_of(digits.cbegin(), digits.cend(), [](QChar c) { return c.isDigit(); });
        return state == QValidator::Invalid && allDigits ? QValidator::Intermediate : state;
    }

    void stepBy(int steps) override
    {
        const int current = value();
        // The upper bound grows to the current value, so that an up step never pulls a larger
        // value down. In a row from 80 to 8080, a box at 9090 stays there on an up step and goes
        // to 9089 on a down step; ten steps up from 8075 stop at 8080.
        const int target = std::clamp(current + steps, minimum(), std::max(m_stepMaximum, current));
        QSpinBox::stepBy(target - current);
    }

protected:
    // Compares with the row's own maximum, not the box's 65535, so the up arrow goes dead at 8080
    // in a row that ends there.
    StepEnabled stepEnabled() const override
    {
        StepEnabled enabled = StepNone;
        if (value() > minimum())
            enabled |= StepDownEnabled;
        if (value() < m_stepMaximum)
            enabled |= StepUpEnabled;
        return enabled;
    }

private:
    int m_stepMaximum;
    QString m_typed;
};

} // namespace

// The stepper must be a PortStepper: `setPort` and `refusal` cast it to one without a check.
PortRow::PortRow(const QString &label, int minimum, int maximum, QWidget *parent)
    : QWidget(parent)
    , m_stepper(new PortStepper(minimum, maximum, this))
    , m_label(label)
    , m_minimum(minimum)
    , m_maximum(maximum)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(SettingsPage::text(label, AppFont::regular12()));
    row->addStretch();
    m_stepper->setFont(AppFont::monoRegular11());
    m_stepper->setObjectName(u"port-"_s + label);
    m_stepper->setAccessibleName(label + u" port"_s);
    row->addWidget(m_stepper);
}

// The last value the box took, which may differ from the digits on show. Ask `refusal` first
// before using it.
qint64 PortRow::port() const
{
    return m_stepper->value();
}

void PortRow::setPort(qint64 port)
{
    // A stored port outside the range (set before, or elsewhere) is shown as it is: clamping
    // it would change the setting behind the user's back at the next apply.
    const int value = int(std::clamp<qint64>(port, 1, highestPort));
    // The minimum moves before the value, or the box would raise the value to the old minimum. A
    // stored 300 in a row from 443 lowers the minimum to 300; a later 443 puts it back. Zero and
    // negative ports show as 1.
    m_stepper->setMinimum(std::min(m_minimum, value));
    m_stepper->setValue(value);
    static_cast<PortStepper *>(m_stepper)->forgetTyped();
    // Remembered so that `refusal` lets a port outside the range pass as long as it is unchanged.
    m_shown = value;
}

// None when the port may be applied, else the message for the user. It covers this row alone;
// clashes between rows are left to GeneralSettings::validate.
std::optional<QString> PortRow::refusal() const
{
    const int value = m_stepper->value();
    const QString typed = static_cast<const PortStepper *>(m_stepper)->typed();
    // Typing the held value again sends no valueChanged, so the typed text can remain and still be
    // fine when it equals the value. After 6553 and then 65536 the text is "65536" and the value
    // 6553, which is refused.
    const bool typedTaken = typed.isEmpty() || typed == QString::number(value);
    // With 25 stored in the row from 1025 to 9999, 25 passes because it is the port shown, while
    // 26 is refused.
    if (typedTaken && ((value >= m_minimum && value <= m_maximum) || value == m_shown))
        return std::nullopt;
    return m_label + u" must be a port from "_s + QString::number(m_minimum) + u" to "_s
        + QString::number(m_maximum) + u'.';
}

GeneralTab::GeneralTab(SettingsDependencies deps, QWidget *parent)
    : QWidget(parent)
    , m_deps(std::move(deps))
{
    setObjectName(u"generalTab"_s);
    QVBoxLayout *column = SettingsPage::build(this, u"General"_s,
                                              u"Configure your local development environment"_s);

    QVBoxLayout *appearance = SettingsPage::addGroup(column, u"circle.lefthalf.filled"_s,
                                                     u"Appearance"_s);
    auto *appearanceRow = new QHBoxLayout;
    appearanceRow->setSpacing(12);
    for (const AppearanceButton &spec : appearanceButtons()) {
        auto *button = new QPushButton(spec.text);
        button->setObjectName(u"appearance-"_s + spec.text);
        button->setCheckable(true);
        // One choice of three: read out as radio buttons, not as three check boxes.
        button->setAutoExclusive(true);
        button->setFlat(true);
        button->setFont(AppFont::regular12());
        // Flat, the style shows no focus on it.
        Ui::showFocusRing(button);
        // On the state, not on a click: an assistive tool's toggle sends no click. The
        // stored choice shown again asks for nothing.
        connect(button, &QPushButton::toggled, this, [this, which = spec.appearance](bool on) {
            // The button that loses the choice toggles as well, with `on` false, and is passed
            // over. The setChecked in `showAppearance` also comes back here and ends at the second
            // test, which keeps the two from calling each other again.
            if (!on || which == AppAppearances::stored(m_deps.defaults))
                return;
            // Stored before the redraw, because `showAppearance` reads the choice from the store.
            AppAppearances::store(which, m_deps.defaults);
            Appearance::apply(which);
            showAppearance();
        });
        m_appearanceButtons.append(button);
        appearanceRow->addWidget(button);
    }
    appearanceRow->addStretch();
    appearance->addLayout(appearanceRow);

    QVBoxLayout *webroot = SettingsPage::addGroup(column, u"folder.fill"_s, u"Webroot"_s);
    auto *webrootRow = new QHBoxLayout;
    m_webroot = new QLineEdit;
    m_webroot->setObjectName(u"webroot"_s);
    m_webroot->setAccessibleName(u"Webroot"_s);
    m_webroot->setFont(AppFont::regular12());
    webrootRow->addWidget(m_webroot);
    auto *browse = new QPushButton(u"Browse..."_s);
    browse->setObjectName(u"browse"_s);
    connect(browse, &QPushButton::clicked, this, &GeneralTab::chooseWebroot);
    webrootRow->addWidget(browse);
    webroot->addLayout(webrootRow);
    m_webrootCaption = SettingsPage::text(QString(), AppFont::regular11(), true);
    m_webrootCaption->setObjectName(u"webrootCaption"_s);
    webroot->addWidget(m_webrootCaption);

    QVBoxLayout *domain = SettingsPage::addGroup(column, u"globe"_s, u"Domain"_s);
    auto *domainRow = new QHBoxLayout;
    domainRow->setSpacing(8);
    domainRow->addWidget(SettingsPage::text(u"*."_s, AppFont::monoRegular11()));
    m_tld = new QLineEdit;
    m_tld->setObjectName(u"tld"_s);
    m_tld->setAccessibleName(u"Domain"_s);
    m_tld->setPlaceholderText(u"test"_s);
    m_tld->setFont(AppFont::monoRegular11());
    m_tld->setFixedWidth(120);
    domainRow->addWidget(m_tld);
    domainRow->addWidget(SettingsPage::text(u"→"_s, AppFont::regular12(), true));
    QLabel *loopback = SettingsPage::text(u"127.0.0.1"_s, AppFont::monoRegular11());
    SettingsPage::setColor(loopback, SystemColors::color(SystemColor::blue, palette()));
    domainRow->addWidget(loopback);
    domainRow->addStretch();
    domain->addLayout(domainRow);

    QVBoxLayout *ports = SettingsPage::addGroup(column, u"network"_s, u"Ports"_s);
    // These bounds limit the arrows and what `refusal` accepts; the box itself takes typed ports
    // up to 65535.
    m_httpPort = new PortRow(u"Nginx HTTP"_s, 80, 8080);
    m_httpsPort = new PortRow(u"Nginx HTTPS"_s, 443, 8443);
    m_mailPort = new PortRow(u"Mail SMTP"_s, 1025, 9999);
    ports->addWidget(m_httpPort);
    ports->addWidget(m_httpsPort);
    ports->addWidget(m_mailPort);
    auto *dumpRow = new QHBoxLayout;
    dumpRow->addWidget(SettingsPage::text(u"Dump Server"_s, AppFont::regular12()));
    dumpRow->addStretch();
    // Shown and not edited, because the dump server's port follows from the mail port.
    m_dumpPort = SettingsPage::text(QString(), AppFont::monoRegular11(), true);
    m_dumpPort->setObjectName(u"dumpPort"_s);
    dumpRow->addWidget(m_dumpPort);
    ports->addLayout(dumpRow);
    // Keeps the dump port in step with the mail box while the user edits, before anything is
    // applied.
    connect(m_mailPort->stepper(), &QSpinBox::valueChanged, this, &GeneralTab::updateDumpPort);

    QVBoxLayout *startup = SettingsPage::addGroup(column, u"power"_s, u"Startup"_s, 9);
    m_autoStart = new QCheckBox(u"Start local services when Calvora opens"_s);
    m_autoStart->setObjectName(u"autoStart"_s);
    m_launchAtLogin = new QCheckBox(u"Launch Calvora when I sign in to Linux"_s);
    m_launchAtLogin->setObjectName(u"launchAtLogin"_s);
    for (QCheckBox *toggle : {m_autoStart, m_launchAtLogin}) {
        toggle->setFont(AppFont::regular12());
        startup->addWidget(toggle);
    }
    auto *loginRow = new QHBoxLayout;
    loginRow->setSpacing(6);
    m_loginSymbol = new QLabel;
    m_loginText = SettingsPage::text(QString(), AppFont::regular10(), true);
    m_loginText->setObjectName(u"loginStatus"_s);
    loginRow->addWidget(m_loginSymbol);
    loginRow->addWidget(m_loginText);
    loginRow->addStretch();
    startup->addLayout(loginRow);
    // The registration can change while the tab is open, so the line follows the manager's signal
    // as well as the loads.
    connect(&m_deps.loginItem, &LoginItemManager::statusChanged, this,
            &GeneralTab::showLoginStatus);

    m_errorBox = new QWidget;
    m_errorBox->setObjectName(u"errorBox"_s);
    // A plain widget does not paint its own background without this, and the tint set below would
    // not show.
    m_errorBox->setAutoFillBackground(true);
    QPalette errorPalette = m_errorBox->palette();
    const QColor red = SystemColors::color(SystemColor::red, palette());
    errorPalette.setColor(QPalette::Window, SystemColors::withOpacity(red, 0.1));
    m_errorBox->setPalette(errorPalette);
    auto *errorRow = new QHBoxLayout(m_errorBox);
    errorRow->setContentsMargins(10, 8, 10, 8);
    errorRow->setSpacing(8);
    errorRow->addWidget(SettingsPage::symbolLabel(u"exclamationmark.triangle.fill"_s, red));
    m_errorText = SettingsPage::text(QString(), AppFont::regular12());
    m_errorText->setObjectName(u"errorText"_s);
    m_errorText->setWordWrap(true);
    SettingsPage::setColor(m_errorText, red);
    errorRow->addWidget(m_errorText, 1);
    m_errorBox->hide();
    column->addWidget(m_errorBox);

    // At the leading edge: the toast an apply raises stacks in the trailing corner, and would lie
    // over the button there.
    auto *applyRow = new QHBoxLayout;
    applyRow->setSpacing(8);
    m_apply = new QPushButton(u"Apply && Rescan"_s);
    m_apply->setObjectName(u"apply"_s);
    m_apply->setDefault(true);
    connect(m_apply, &QPushButton::clicked, this, &GeneralTab::applySettings);
    applyRow->addWidget(m_apply);
    // An apply may wait seconds (for nginx to refuse a port that is taken, say): it shows that it
    // is at work.
    m_applying = new QWidget;
    m_applying->setObjectName(u"applying"_s);
    auto *applyingRow = new QHBoxLayout(m_applying);
    applyingRow->setContentsMargins(0, 0, 0, 0);
    applyingRow->setSpacing(6);
    applyingRow->addWidget(new Spinner(14));
    applyingRow->addWidget(
        SettingsPage::text(u"Applying settings\u2026"_s, AppFont::regular11(), true));
    m_applying->hide();
    applyRow->addWidget(m_applying);
    applyRow->addStretch();
    column->addLayout(applyRow);

    // Both write to widgets made above, so they come after the whole page is built.
    showAppearance();
    loadCurrentSettings();
}

void GeneralTab::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window coming back from the task bar keeps the edits; showing the tab again reloads.
    if (!event->spontaneous())
        loadCurrentSettings();
}

// Overwrites any edits not yet applied. The copy in `m_loaded` is the base the next apply is
// compared with, so it has to match what the widgets were filled from.
void GeneralTab::loadCurrentSettings()
{
    m_loaded = m_deps.config.config();
    m_webroot->setText(m_loaded.webroot);
    m_webroot->setPlaceholderText(m_loaded.webroot);
    // Names the stored domain, so it does not follow typing in the domain field; a successful
    // apply loads it anew.
    m_webrootCaption->setText(u"Every subfolder becomes foldername."_s + m_loaded.tld);
    m_tld->setText(m_loaded.tld);
    m_httpPort->setPort(m_loaded.nginxPort);
    m_httpsPort->setPort(m_loaded.nginxSslPort);
    m_mailPort->setPort(m_loaded.mailSmtpPort);
    m_autoStart->setChecked(m_loaded.autoStart);
    m_launchAtLogin->setChecked(m_loaded.launchAtLogin);
    // Called outright because setting an unchanged value sends no signal. The mail box starts at
    // its minimum, 1025; with 1025 stored, the dump port would otherwise stay blank.
    updateDumpPort();
    m_deps.loginItem.refreshStatus();
    // Shown here too, so that the line is filled whether or not the refresh sends statusChanged.
    showLoginStatus();
}

void GeneralTab::applySettings()
{
    // Clears the message of the last attempt, so that it does not stand beside the outcome of this
    // one.
    setErrorMessage(std::nullopt);
    // The rows are asked before any port is read: a box showing 65536 may still hold 6553, and
    // that value would be applied unnoticed. The first refusal ends the apply.
    for (const PortRow *row : {m_httpPort, m_httpsPort, m_mailPort}) {
        if (const std::optional<QString> refusal = row->refusal()) {
            setErrorMessage(*refusal);
            return;
        }
    }
    GeneralSettingsEdit edit;
    edit.webroot = m_webroot->text();
    edit.tld = m_tld->text();
    edit.nginxPort = m_httpPort->port();
    edit.nginxSslPort = m_httpsPort->port();
    edit.mailSmtpPort = m_mailPort->port();
    edit.autoStart = m_autoStart->isChecked();
    edit.launchAtLogin = m_launchAtLogin->isChecked();
    // The webhook port and the databases are read at the moment of the apply, so a database
    // started after the tab was loaded is taken into account.
    const auto checked = GeneralSettings::validate(
        edit, {m_deps.webhooks.port(), m_deps.databases.services()});
    if (const QString *message = std::get_if<QString>(&checked)) {
        setErrorMessage(*message);
        return;
    }
    // Set before the task and not after it: a QCoro task runs at once up to its first wait, and
    // one that finished there would already have called setApplying(false).
    setApplying(true);
    // The result is `m_loaded` with the edited fields laid over it, so settings this tab does not
    // show carry over and do not count as changed.
    applyTask(this, m_deps, m_loaded,
              std::get<CheckedGeneralSettings>(checked).appliedTo(m_loaded));
}

void GeneralTab::setApplying(bool applying)
{
    m_applying->setVisible(applying);
    // A second apply before the first is done would start from settings about to change.
    m_apply->setEnabled(!applying);
}

// Takes its arguments by value because the tab may be destroyed during the wait. After the wait it
// reaches the tab only through the guarded pointer.
QCoro::Task<void> GeneralTab::applyTask(QPointer<GeneralTab> tab, SettingsDependencies deps,
                                        AppConfig base, AppConfig edited)
{
    auto task = SettingsApply::apply(&deps.services, SettingsChange::between(base, edited));
    const std::optional<QString> failure = co_await std::move(task);
    // Comes before the test of the tab, so that the user hears of the success even when the tab is
    // gone.
    if (!failure)
        deps.presenter.showSuccess(u"Settings Applied"_s,
                                   u"Saved settings and reconfigured affected running services."_s);
    // The pointer turns null when the tab is destroyed, and everything below touches its widgets.
    if (!tab)
        co_return;
    tab->setApplying(false);
    if (failure) {
        tab->setErrorMessage(failure);
        // The ports in force are the ones before the apply: a port the stack refused (one
        // taken, one it cannot bind) must not read as the one it serves on.
        tab->showStoredPorts();
    } else {
        // Makes the applied configuration the base of the next apply, and shows the values as
        // stored: a webroot typed as "~/Sites" now reads as the full path.
        tab->loadCurrentSettings();
    }
    // Sent last, when the widgets already show the outcome; it carries true for success.
    Q_EMIT tab->applyFinished(!failure);
}

// Resets the ports alone. The webroot, the domain and the check boxes keep the user's edits for
// another try, and `m_loaded` is left as it was.
void GeneralTab::showStoredPorts()
{
    const AppConfig &config = m_deps.config.config();
    m_httpPort->setPort(config.nginxPort);
    m_httpsPort->setPort(config.nginxSslPort);
    m_mailPort->setPort(config.mailSmtpPort);
}

void GeneralTab::chooseWebroot()
{
    const QString chosen = m_deps.chooseFolderFor(this);
    // An empty answer leaves the field as it is. A chosen folder only fills the field; it is
    // checked and stored by the next apply.
    if (!chosen.isEmpty())
        m_webroot->setText(chosen);
}

// No message empties the text and hides the box, so the same call serves to clear an earlier
// error.
void GeneralTab::setErrorMessage(const std::optional<QString> &message)
{
    m_errorMessage = message;
    m_errorText->setText(message.value_or(QString()));
    m_errorBox->setVisible(message.has_value());
}

void GeneralTab::showLoginStatus()
{
    // These defaults serve the two states that change only the text: not registered and not found.
    QString symbol = u"circle"_s;
    QColor color = SettingsPage::secondary();
    QString text;
    switch (m_deps.loginItem.status()) {
    case LoginItemManager::Status::notRegistered:
        text = u"Calvora is not registered to launch at login."_s;
        break;
    case LoginItemManager::Status::enabled:
        symbol = u"checkmark.circle.fill"_s;
        color = SystemColors::color(SystemColor::green, palette());
        text = u"Calvora is registered to launch at login."_s;
        break;
    case LoginItemManager::Status::requiresApproval:
        symbol = u"exclamationmark.triangle.fill"_s;
        color = SystemColors::color(SystemColor::orange, palette());
        text = u"Approval is required in the desktop's autostart settings."_s;
        break;
    case LoginItemManager::Status::notFound:
        text = u"The login item could not be found. Reinstall Calvora and try again."_s;
        break;
    }
    // Drawn for the screen's pixel ratio, so that the symbol stays sharp on a scaled display.
    m_loginSymbol->setPixmap(Icons::pixmap(symbol, color, 12, devicePixelRatioF()));
    // The name carries the symbol, so it changes with the status; a lookup by a fixed name would
    // miss the label.
    m_loginSymbol->setObjectName(u"loginSymbol-"_s + symbol);
    m_loginText->setText(text);
}

void GeneralTab::showAppearance()
{
    const AppAppearance current = AppAppearances::stored(m_deps.defaults);
    const QList<AppearanceButton> &specs = appearanceButtons();
    for (qsizetype i = 0; i < specs.size(); ++i) {
        QPushButton *button = m_appearanceButtons.at(i);
        const bool selected = specs.at(i).appearance == current;
        // The buttons are auto-exclusive, so checking the selected one also unchecks the one
        // before it.
        button->setChecked(selected);
        QFont font = AppFont::regular12();
        font.setWeight(selected ? QFont::DemiBold : QFont::Normal);
        button->setFont(font);
        // The icons are drawn in a fixed colour taken from the palette at this moment. That is why
        // a new choice is applied first and this method called after it.
        const QColor color = selected ? palette().color(QPalette::Highlight)
                                      : palette().color(QPalette::ButtonText);
        button->setIcon(Icons::icon(specs.at(i).symbol, color));
    }
}

// Uses the same derivation as the port check in GeneralSettings, so the number shown is the one
// tested for clashes.
void GeneralTab::updateDumpPort()
{
    m_dumpPort->setText(QString::number(DumpServer::portForMailPort(m_mailPort->port())));
}
