// SPDX-License-Identifier: GPL-3.0-or-later
#include "provisioning/downloadstate.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

// Builds the stages that carry data and turns a stage into its display text. The factories store
// the fraction and text unchecked, so odd input is dealt with in description(), when the text is
// made.
DownloadState DownloadState::downloading(double fraction, const QString &label)
{
    return DownloadState(Kind::downloading, fraction, label);
}

DownloadState DownloadState::failed(const QString &message)
{
    return DownloadState(Kind::failed, 0.0, message);
}

QString DownloadState::description() const
{
    switch (m_kind) {
    case Kind::idle:
        return u"Download"_s;
    case Kind::preparing:
        return u"Preparing..."_s;
    case Kind::downloading: {
        // Installers only publish fractions in 0...1; anything else is shown clamped rather
        // than as an undefined conversion.
        double percent = m_fraction * 100.0;
        // std::clamp hands a NaN back unchanged, so non-finite values become 0 first.
        if (!std::isfinite(percent))
            percent = 0.0;
        // Truncating shows 0.999 as 99%, so 100% appears only once the fraction reaches 1.
        const qint64 whole = qint64(std::trunc(std::clamp(percent, -1e15, 1e15)));
        const QString number = QString::number(whole) + u'%';
        return m_text.isEmpty() ? number : number + u" ("_s + m_text + u')';
    }
    case Kind::extracting:
        return u"Extracting..."_s;
    case Kind::completed:
        return u"Installed \u2713"_s;
    case Kind::failed:
        return u"Failed"_s;
    }
    return {};
}
