// The directory chooser of the thumbnail browser.
#pragma once

#include "filectrl.h"
#include "forms.h"

#include <QPushButton>

// A folder chooser whose OK leaves Tag at 1 and whose Cancel leaves it at 0. Changing folders
// relists the files below.
class TForm2 : public TForm {
    Q_OBJECT
public:
    explicit TForm2(QWidget* owner = nullptr);

    TDirectoryListBox* DirectoryListBox1;
    TDriveComboBox* DriveComboBox1;
    QPushButton* BitBtn;  // Cancel
    QPushButton* BitBtn1; // OK
    TFileListBox* FileListBox1;

    // Runs from OnShow and resets the file mask each time the dialog appears.
    void FormShow(TObject* Sender);
    void DirectoryListBox1Change(TObject* Sender);
    void BitBtn1Click(TObject* Sender);
    void BitBtnClick(TObject* Sender);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

extern TForm2* Form2;
