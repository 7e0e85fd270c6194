// A real window on an X display: a form with a Japanese caption band, shown, exposed and
// photographed from the screen. The picture is kept in artifacts/ for a person to look at.
#include <gtest/gtest.h>

#include <filesystem>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include "rtl/SysUtils.h"
#include "vcl/Buttons.h"
#include "vcl/ComCtrls.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"

namespace {

class CaptionForm : public TForm {
public:
    explicit CaptionForm(TComponent* AOwner) : TForm(AOwner) {
        SetCaption(u"Form1");
        SetBorderStyle(TFormBorderStyle::bsSingle);
        SetBorderIcons({TBorderIcon::biSystemMenu});
        SetPosition(TPosition::poScreenCenter);
        SetClientWidth(420);
        SetClientHeight(160);
        Font()->SetName(u"ＭＳ Ｐゴシック");
        Font()->SetCharset(SHIFTJIS_CHARSET);
        Font()->SetHeight(-12);
        pnlCaption = new TPanel(this);
        pnlCaption->SetParent(this);
        pnlCaption->SetBounds(0, 0, 420, 41);
        pnlCaption->SetAlign(TAlign::alTop);
        pnlCaption->SetBevelOuter(TBevelCut::bvNone);
        pnlCaption->SetCaption(u"郵便番号簿\u3000\u3000更新データ取得");
        pnlCaption->SetColor(8421440);
        pnlCaption->SetParentBackground(false);
        pnlCaption->Font()->SetName(u"ＭＳ ゴシック");
        pnlCaption->Font()->SetColor(clWhite);
        pnlCaption->Font()->SetHeight(-17);
        Button1 = new TSpeedButton(this);
        Button1->SetParent(this);
        Button1->SetBounds(8, 55, 130, 24);
        Button1->SetCaption(u"更新データ取得");
        StatusBar1 = new TStatusBar(this);
        StatusBar1->SetParent(this);
        StatusBar1->SetHeight(22);
        StatusBar1->Panels()->Add()->SetWidth(120);
        StatusBar1->Panels()->Add()->SetWidth(50);
        StatusBar1->Panels()->Items(0)->SetAlignment(TAlignment::taCenter);
        StatusBar1->Panels()->Items(0)->SetText(u"123 件");
        StatusBar1->Panels()->Items(1)->SetText(u"2011年2月");
    }
    TPanel* pnlCaption;
    TSpeedButton* Button1;
    TStatusBar* StatusBar1;
};

TEST(RealWindow, JapaneseCaptionBandOnScreen) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run through scripts/xvfb-run-test.sh";
    CaptionForm form(nullptr);
    form.Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.Widget()));
    QCoreApplication::processEvents();

    // What the X server shows, not what the widgets would paint.
    const QRect g = form.Widget()->geometry();
    const QPixmap shot = form.Widget()->screen()->grabWindow(0, g.x(), g.y(), g.width(), g.height());
    const QString dir = QStringLiteral(VCL_ARTIFACTS_DIR);
    std::filesystem::create_directories(dir.toStdString());
    ASSERT_TRUE(shot.save(dir + QStringLiteral("/vcl-real-window.png"), "PNG"));

    const QImage img = shot.toImage();
    ASSERT_EQ(img.size(), QSize(420, 160));
    EXPECT_EQ(QColor(img.pixel(3, 3)), QColor(64, 128, 128));  // the band's own colour
    // The caption leaves white ink in the band, centred.
    int ink = 0, left = img.width(), right = -1;
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) > 200) {
                ++ink;
                left = std::min(left, x);
                right = std::max(right, x);
            }
    EXPECT_GT(ink, 200);
    EXPECT_LE(std::abs((left + right) / 2 - 210), 4);
    // The form's frame: fixed, close box only.
    EXPECT_EQ(form.Widget()->minimumSize(), form.Widget()->maximumSize());
    EXPECT_FALSE(form.Widget()->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
}

}  // namespace
