/*
 * Animates an indeterminate progress bar with its own timer and painting. Showing the widget
 * starts the timer and hiding it stops it; each tick advances the phase and asks for a repaint,
 * which turns the phase into the block's position. The phase survives hiding, so the block resumes
 * where it stopped.
 */
#include "Tarnwell/UI/Common/BusyIndicator.h"

#include <QPainter>
#include <QTimerEvent>
#include <algorithm>
#include <cmath>

#include "Tarnwell/UI/Common/Palette.h"

namespace tarnwell::ui {

BusyIndicator::BusyIndicator(QWidget* parent) : QProgressBar(parent) {
    setRange(0, 0);
    setTextVisible(false);
}

void BusyIndicator::showEvent(QShowEvent* event) {
    QProgressBar::showEvent(event);
    timer_.start(frameInterval, this);
}

void BusyIndicator::hideEvent(QHideEvent* event) {
    QProgressBar::hideEvent(event);
    timer_.stop();
}

void BusyIndicator::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_.timerId()) {
        QProgressBar::timerEvent(event);
        return;
    }
    // Each tick adds 40 / 1600 = 0.025, so a sweep takes 40 ticks; fmod wraps the phase back below
    // 1.
    phase_ = std::fmod(phase_ + static_cast<double>(frameInterval) / sweepDuration, 1.0);
    update();
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = std::min(track.height(), track.width()) / 2;
    QColor trackColor = palette().color(QPalette::WindowText);
    trackColor.setAlphaF(0.15);
    painter.setBrush(trackColor);
    painter.drawRoundedRect(track, radius, radius);

    // There and back at an even pace; the block keeps a quarter of the track, at least a square.
    const double block = std::max(track.height(), track.width() / 4);
    const double travel = track.width() - block;
    // Phases 0.25 and 0.75 both give 0.5, the middle, once going right and once coming back.
    const double along = phase_ < 0.5 ? phase_ * 2 : (1 - phase_) * 2;
    const QRectF chunk(track.left() + travel * along, track.top(), block, track.height());
    painter.setBrush(Palette::accent(palette()));
    painter.drawRoundedRect(chunk, radius, radius);
}

}  // namespace tarnwell::ui
