/*******************************************************************************
 *	GuiResources.h	The GUI's compiled-in resources
 *******************************************************************************
 *
 * The images live under ":/images/" (connect_off.svg, connect_on.svg, run.svg,
 * stop.svg, help.svg, up.svg, down.svg, test1.svg). They are compiled into the
 * static GUI library, so a program that links it registers them once, at the
 * start of main, before any icon is made. SVG images need Qt's SVG plugins
 * (Debian: libqt5svg5) at run time: without them every icon is blank.
 */
#ifndef GUIRESOURCES_H
#define GUIRESOURCES_H	1

/// Registers the compiled-in resources; further calls do nothing.
void	guiInitResources();

#endif
