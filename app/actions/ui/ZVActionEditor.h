// ZVActionEditor: the widget of an editor action: its body panel with the common frame
// (active check box, disclosure triangle, title, source menu, preview check box, close
// button, destination options) and the class's content view from ZVActionContentRegistry.
// Every control edits the headless action (ZVAction's editor side); showAction() shows
// the action's state again and is called on ZVWorkflow::actionChanged.
//
// Outlets carry their names as objectName: activeButton, discloseButton, nameText,
// sourcePopup, previewButton (only where the action can preview), closeButton,
// destinationOptionsBox, discloseOptionsButton, destinationBox, destinationMatrix (radios
// with ids 0, 1, 2), destinationPopup, contentView. A closed body shows its title band
// only: the settings view and the destination options are made when the body first
// opens, the destination box when it is first shown (most bodies show it closed) or its
// accessors ask for it. Parts made later keep the order of the focus chain: the title band,
// the settings view, the destination options, the destination box. Main thread only.
#pragma once

#include "ZVActionBodyView.h"

class VLElidedLabel;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QToolButton;

class ZVActionEditor : public ZVActionBodyView {
    Q_OBJECT

public:
    // `contentHeight` is the height of the class's settings view (negative when it has
    // none), as bodyHeightFor() takes it; unmeasured, the settings view is made at once.
    // `content`, when given, is the action's settings view already made (taken over).
    static constexpr int kUnmeasured = -1000;
    ZVActionEditor(std::shared_ptr<ZVAction> action, QWidget *parent = nullptr, int contentHeight = kUnmeasured,
                   ZVActionContentView *content = nullptr);
    ~ZVActionEditor() override;

    // The body's height for the action's disclosure state (the workflow view stacks by it).
    int bodyHeight() const;
    // The same for an action whose editor is not made: `contentHeight` is the height of
    // its class's settings view, negative when the class has none.
    static int bodyHeightFor(const ZVAction &action, int contentHeight);
    int contentHeight() const;
    void showAction();

    // The destination menu for a folder: Desktop, home, Documents and Music, the folder
    // itself after a separator when it is none of them (matched by path), then "Other...".
    void buildDirectoryPopup(const QString &currentPath);

    // The destination box and its controls, made now if they were not.
    QWidget *destinationBox();
    QButtonGroup *destinationMatrix();
    QComboBox *destinationPopup();

    static constexpr int kOptionsBoxHeight = 22;
    static constexpr int kDestinationBoxHeight = 74;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutControls();
    void changeDestinationPopup(int index);
    void makeSettings();
    void showOptionsTriangle();
    void placeOptions();
    void makeDestinationBox();
    // The action's destination in the box's controls.
    void showDestination();

    QCheckBox *m_active = nullptr;
    QToolButton *m_disclose = nullptr;
    VLElidedLabel *m_name = nullptr;
    QComboBox *m_source = nullptr;
    QCheckBox *m_preview = nullptr;
    QToolButton *m_close = nullptr;
    QWidget *m_optionsBox = nullptr;
    QToolButton *m_discloseOptions = nullptr;
    QLabel *m_optionsLabel = nullptr;
    QWidget *m_destinationBox = nullptr;
    QButtonGroup *m_destination = nullptr;
    QComboBox *m_directory = nullptr;
    ZVActionContentView *m_content = nullptr;
    int m_contentHeight;
    bool m_showing = false;
};

// Registers the content views of the library's actions (a ZarvoAppInit step).
void ZVActionsUIRegister();
