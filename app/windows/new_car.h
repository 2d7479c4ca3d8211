#pragma once

#include <QByteArray>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>

class QAction;
class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace orv::app {

class TDM;
class TLookupComboBox;
class TReferencePage;

// The model card: one window for adding, editing and viewing a model, and for the reference
// lists. It is fixed-size and modeless, centred on the screen, frees itself when closed and
// closes on Escape. Several cards may be open at once, all on the one data module.
class TNewCar : public QWidget {
  Q_OBJECT

 public:
  enum class TMode { Add, Edit, View, Manual };
  // Whether prices are shown, asked whenever the card needs it.
  using TPriceMode = std::function<bool()>;

  TNewCar(TDM& dm, TPriceMode price_mode, QWidget* parent = nullptr);
  ~TNewCar() override;

  void SetAddMode();
  // id: the model the card edits.
  void SetEditMode(int32_t id);
  void SetViewMode();
  void SetManualMode();
  TMode Mode() const { return mode_; }
  int32_t ModelId() const { return model_id_; }

  // small: the photo at 108, 204, 469 x 209 under the editors; else the title panel and the
  // photo filling the page.
  void SetPhotoLayout(bool small);

  // The model's stored photo, kept byte for byte unless the user picks another.
  void SetStoredPhoto(const QByteArray& bytes);
  // Loads a picture file as the user's choice: a JPEG as it is, other formats converted to
  // JPEG. Raises when the file is no picture Qt can read.
  void LoadPhotoFile(const QString& path);
  const QByteArray& PhotoBytes() const { return photo_bytes_; }
  bool PhotoPicked() const { return photo_picked_; }

  // Saves the model (add or edit mode), shows "Изменения сохранены" and closes.
  void btSaveModelClick();
  void deFotoClick();
  // The highest model ID.
  int32_t NewestModelId();

  QWidget* PanelTop;
  QLabel* deFullName;
  TLookupComboBox *deCarType, *deColor, *deState, *deNCatalog, *dePC, *dePM;
  QLineEdit *deModelName, *deDocum, *deYM, *deYC;
  QDoubleSpinBox* dePrice;
  QLabel* lbPrice;
  QLabel* deFoto;
  QStackedWidget* pcPages;
  QWidget *tsCar, *tsManual;
  TReferencePage* Manual;
  QPushButton *btSaveModel, *btClose, *btPrint;
  QCheckBox* cbBigFoto;
  QAction* acClose;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void CreateModelPage();
  void CreateButtons();
  void SetModelMode(TMode mode, bool editable);
  void SetEditorsReadOnly(bool read_only);
  void ShowPhoto();
  void FitPhoto();
  void FillParameters();
  void SaveNewModel();
  void SaveEditedModel();
  void SavePrice();
  void FormKeyPress(int key, bool& handled);
  void cbBigFotoClick();

  TDM& dm_;
  TPriceMode price_mode_;
  TMode mode_ = TMode::Add;
  int32_t model_id_ = 0;
  QByteArray photo_bytes_;
  // The photo decoded once; shown scaled to the frame of the current layout.
  QPixmap photo_picture_;
  bool photo_picked_ = false;
  bool prices_shown_ = false;
  bool centred_ = false;
};

}  // namespace orv::app
