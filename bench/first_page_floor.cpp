// The wizard's start-up floor: a window of the wizard's size that shows what its first page
// shows (the heading, the seven lines in their colours, the tick box, the three buttons) and
// nothing else. The page is the wizard's own class, so the two cannot drift apart; whatever
// the wizard costs beyond this is its own.
#include "shell/RulePages.h"
#include "shell/WizardHost.h"
#include "support/Controls.h"

#include <QApplication>
#include <QWidget>

namespace {

// A host that only holds the page: nothing on the first page reaches it before a click.
class FloorWindow final : public QWidget, public WizardHost {
public:
    void ShowWizardPage(int) override {}
    void EnterWizardPage(int) override {}
    void endWizard() override { close(); }
    void OpenWebPage(const QByteArray &) override {}
    const Settings &settings() const override { return settings_; }
    void setWaitingCaption(const QString &) override {}
    SharedValues &shared() override { return shared_; }
    QByteArray programFingerprint() override { return {}; }
    std::mt19937 &random() override { return random_; }
    WizardLife *life() override { return &life_; }

private:
    WizardLife life_;
    Settings settings_;
    SharedValues shared_;
    std::mt19937 random_;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    FloorWindow window;
    window.setFixedSize(862, 606);
    ui::setBackground(&window, ui::clBtnFace());
    // Where the wizard's page control puts a page: under the tab row, inside its border.
    QWidget sheet(&window);
    sheet.setGeometry(4, 27, 854, 575);
    StepsPage page(window, &sheet);
    window.show();
    return app.exec();
}
