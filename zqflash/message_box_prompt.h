// UserPrompt through Qt message boxes, plain text only.
#pragma once

#include "zqflash/core/job_interfaces.h"

#include <QPointer>
#include <QWidget>

namespace zq::flash {

class MessageBoxPrompt : public UserPrompt
{
public:
    // owner may be null: the boxes then have no owner.
    explicit MessageBoxPrompt(QWidget *owner = nullptr);

    QString ownerTitle() const override;
    Answer message(const QString &caption, const QString &text, Icon icon, Buttons buttons) override;

private:
    QPointer<QWidget> m_owner;
};

} // namespace zq::flash
