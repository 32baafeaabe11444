// The settings views of the delivery actions (ZVActionContentRegistry). Controls and their
// objectNames:
//
//   Create Archive    none (the destination options choose the folder)
//   Send via FTP      server, username, path (text); password (echo mode Password): shows
//                     the store's password for the server and user, filled as they change;
//                     stored on Return or when editing ends, an emptied field removes it.
//                     Until the server is valid it reads and stores nothing ("Needs a
//                     server"); without a store it says "No password store", the whole
//                     message in its tooltip.
//   Send to My iDisk  path (text); ZVActionSendiDiskPathPopup (the folder menu); accountButton
//                     ("Account..."): a sheet for the account's https URL, user and password.
//
// Main thread only.
#pragma once

#include <QMenu>
#include <QWidget>

// The folder button: the image "text_field_command_button", half-black while pressed, its
// menu popping up at the button's top-right corner in the small font.
class ZVActionSendiDiskPathPopup : public QWidget {
    Q_OBJECT

public:
    explicit ZVActionSendiDiskPathPopup(QWidget *parent = nullptr);
    bool isPressed() const { return m_pressed; }
    // The menu a press shows, built afresh (tests read it without opening it).
    QMenu *buildMenu(QWidget *parent);
    QSize sizeHint() const override { return {22, 22}; }

signals:
    void folderChosen(const QString &title);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_pressed = false;
};

// Registers the views (a step of ZVActionsUIRegister).
void ZVDeliveryContentsRegister();
