// The review dialog: the answers of a new security code once more, beside their questions,
// before they are kept.
#pragma once

#include "shell/ButtonClosedDialog.h"
#include "support/HiddenText.h"

#include <QByteArray>

#include <array>

class QLabel;
class QToolButton;

namespace security::texts {
// Asked before a new code is kept.
inline constexpr auto kReviewQuestion = hidden::hide<84>(
    u8"Güvenlik kodunuz bu bilgilerle kaydedilecek. Bilgilerin doğru olduğuna emin misiniz?");
} // namespace security::texts

class TfrmGuvenlikKayitOnay : public shell::ButtonClosedDialog {
    Q_OBJECT
public:
    static constexpr int kModalCancel = 2;
    static constexpr int kClientWidth = 286;
    static constexpr int kClientHeight = 147;

    // The five lines it shows once shown: each question with its answer, the birth date
    // on one line. Until then the designed captions stand.
    using Lines = std::array<QByteArray, 5>;

    explicit TfrmGuvenlikKayitOnay(QWidget *owner, const Lines &lines = {});

    QLabel *L1 = nullptr, *L2 = nullptr, *L3 = nullptr, *L4 = nullptr, *L5 = nullptr;
    QToolButton *Sbiptal = nullptr;
    QToolButton *SbKaydet = nullptr;

public slots:
    void KZFE1(); // İptal
    void KZFE2(); // Bilgiler Doğru Kaydet
    void KZFE3(); // shown

protected:
    void showEvent(QShowEvent *event) override;

private:
    Lines lines_;
    bool shown_ = false;
};
