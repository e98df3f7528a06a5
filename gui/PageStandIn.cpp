/*******************************************************************************
 *	PageStandIn.cpp	The heading of a page that is not built yet
 *******************************************************************************
 */
#include "PageStandIn.h"
#include <QFrame>
#include <QLabel>
#include <QLayout>

void pageStandIn(QFrame* page, const QString& title){
	QLabel*		label = new QLabel(QString("<b>%1</b><p>This page is not built yet.</p>").arg(title.toHtmlEscaped()), page);

	label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
	label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
	if(page->layout())
		page->layout()->setAlignment(Qt::AlignTop);
}
