/*******************************************************************************
 *	PageStandIn.h	The heading of a page that is not built yet
 *******************************************************************************
 */
#ifndef PageStandIn_h
#define PageStandIn_h

#include <QString>

class QFrame;

/// Puts the page's bold title and the line "This page is not built yet." at
/// the top of a box page (BHBox or BVBox: it adds children in order). Qt main
/// thread only.
void	pageStandIn(QFrame* page, const QString& title);

#endif
