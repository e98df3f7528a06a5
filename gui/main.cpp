/*******************************************************************************
 *	main.cpp	kaltrion-gui: the desktop GUI program
 *******************************************************************************
 */
#include "GuiResources.h"
#include "GuiOptions.h"
#include "Gui.h"
#include <QApplication>

int main(int argc, char** argv){
	GuiOptions	options;
	int		ret;

	guiInitResources();
	if(!options.parse(argc, argv))
		return 1;

	QApplication	app(argc, argv);
	Gui*		gui = new Gui();

	gui->init("Kaltrion", options.ttyDevice, options.demo, options.debug, options.debugArgument);
	gui->show();
	QObject::connect(&app, &QCoreApplication::aboutToQuit, gui, &Gui::quit);
	ret = app.exec();

	// The library's threads end before the application object and the
	// window's members they use go.
	delete gui;
	return ret;
}
