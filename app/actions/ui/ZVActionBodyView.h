// ZVActionBodyView: an action's rounded panel in the workflow view. It draws the panel
// (white when the content is disclosed, light gray otherwise, a gray title band, the
// outlet notch when the next action takes this one's results) and starts the drag that
// reorders actions ("application/x-zvactionview", accepted only by the workflow view that
// holds the body).
//
// Content views: each action class may register a factory that builds its settings view
// (ZVActionContentRegistry); ZarvoAppInit registers those of the library. Another family
// registers its own in its init step:
//     ZVActionContentRegistry::registerContent("ZVActionTrim",
//         [](ZVAction &action) { return new MyTrimContent(action); });
// A content view is a ZVActionContentView: it shows the action's values in showAction()
// (called whenever the action's controls change) and edits them through the action's own
// setters. Main thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class ZVAction;
class ZVWorkflow;

inline constexpr const char *kZVActionViewMimeType = "application/x-zvactionview";
inline constexpr const char *kZVActionMimeType = "application/x-zvaction";
inline constexpr const char *kZVWorkflowMimeType = "application/x-zvworkflow";

class ZVActionContentView : public QWidget {
    Q_OBJECT

public:
    explicit ZVActionContentView(ZVAction &action, QWidget *parent = nullptr) : QWidget(parent), m_action(action) {}
    // Shows the action's current values.
    virtual void showAction() = 0;
    ZVAction &action() const { return m_action; }

private:
    ZVAction &m_action;
};

namespace ZVActionContentRegistry {
using Factory = std::function<ZVActionContentView *(ZVAction &action)>;
void registerContent(const QString &className, Factory factory);
// A new content view for the action's class, or null when it has none.
ZVActionContentView *createContent(ZVAction &action);
} // namespace ZVActionContentRegistry

class ZVActionBodyView : public QWidget {
    Q_OBJECT

public:
    ZVActionBodyView(std::shared_ptr<ZVAction> action, QWidget *parent = nullptr);

    ZVAction &action() const { return *m_action; }
    const std::shared_ptr<ZVAction> &sharedAction() const { return m_action; }
    // While a reorder drag hovers over this body at `y` (widget coordinates): the dragged
    // action swaps places once the pointer passes this one's middle.
    void dragOver(ZVAction &dragged, int y);

    static constexpr int kTitleBand = 24;

signals:
    void toggleDisclosure();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    std::shared_ptr<ZVAction> m_action;
    QPoint m_pressAt;
    bool m_pressed = false;
};
