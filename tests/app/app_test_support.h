#pragma once

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QString>

#include <memory>
#include <string>

#include "app/core/catalogue_application.h"
#include "app/models/engine_text.h"
#include "engine/components/orvel_table.h"
#include "platform/data_source.h"
#include "platform/streams.h"
#include "tests/components/table_fixture.h"

namespace orv::testing {

// The application object of one test program; without a platform chosen by the caller the
// tests draw off-screen.
class AppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = std::make_unique<app::TCatalogueApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[16] = "app_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<app::TCatalogueApplication> app_;
};

inline ::testing::Environment* const kAppEnvironment =
    ::testing::AddGlobalTestEnvironment(new AppEnvironment);

inline app::TCatalogueApplication* App() {
  return static_cast<app::TCatalogueApplication*>(QApplication::instance());
}

// A colour per row, so pictures of different rows differ.
inline QColor RowColor(int row) {
  return QColor::fromHsv((row * 37) % 360, 200, 220);
}

// A 160x120 picture of row in format ("JPG", "PNG").
inline QByteArray Photo(int row, const char* format) {
  QImage image(160, 120, QImage::Format_RGB32);
  image.fill(RowColor(row));
  QPainter painter(&image);
  painter.setBrush(RowColor(row + 5));
  painter.setPen(Qt::NoPen);
  if (row % 2 == 0)
    painter.drawEllipse(QRect(40, 20, 80, 80));
  else
    painter.drawRect(QRect(30, 30, 100, 60));
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

inline void WriteBlob(TDataSet& dataset, const char* field, const QByteArray& bytes) {
  auto stream = dataset.CreateBlobStream(dataset.FieldByName(field), bmWrite);
  if (!bytes.isEmpty()) stream->WriteBuffer(bytes.constData(), bytes.size());
}

inline QString ModelName(int row) {
  return QStringLiteral("Модель %1").arg(row);
}

// A catalogue-like table: ID, NAME (Cyrillic), YEAR and the photograph FOTO; every third row
// has no photograph, the others alternate JPEG and PNG.
class CatalogueTest : public TableTest {
 protected:
  static constexpr int kRows = 300;

  static bool HasPhoto(int row) { return row % 3 != 2; }
  static const char* PhotoFormat(int row) { return row % 2 == 0 ? "JPG" : "PNG"; }

  void SetUp() override {
    TableTest::SetUp();
    models_ = NewTable("MODELS");
    models_->FieldDefs().Add("ID", ftAutoInc);
    models_->FieldDefs().Add("NAME", ftString, 40);
    models_->FieldDefs().Add("YEAR", ftInteger);
    models_->FieldDefs().Add("FOTO", ftGraphic);
    models_->CreateTable();
    models_->Open();
    for (int row = 0; row < kRows; ++row) {
      models_->Append();
      models_->FieldByName("NAME")->SetAsString(app::ToEngineText(ModelName(row)));
      models_->FieldByName("YEAR")->SetAsInteger(1950 + row);
      if (HasPhoto(row)) WriteBlob(*models_, "FOTO", Photo(row, PhotoFormat(row)));
      models_->Post();
    }
    models_->First();
    source_ = std::make_unique<TDataSource>();
    source_->SetDataSet(models_.get());
  }

  void TearDown() override {
    source_.reset();
    models_.reset();
    TableTest::TearDown();
  }

  std::unique_ptr<TOrvelTable> models_;
  std::unique_ptr<TDataSource> source_;
};

// Where screenshots go: the build's screenshot folder, else the working folder.
inline QString ScreenshotPath(const QString& name) {
#ifdef ORV_SCREENSHOT_DIR
  const QString dir = QStringLiteral(ORV_SCREENSHOT_DIR);
#else
  const QString dir = QDir::currentPath();
#endif
  QDir().mkpath(dir);
  return QDir(dir).filePath(name);
}

}  // namespace orv::testing
