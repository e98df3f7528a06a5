/*******************************************************************************
 *	main.cpp	kaltrion-gui: the desktop GUI program
 *******************************************************************************
 *
 * For now the frame of the program: the main window of the widget toolkit.
 */
#include "GuiResources.h"
#include "BMainWindow.h"
#include <QApplication>

int main(int argc, char** argv){
	guiInitResources();

	QApplication	app(argc, argv);
	BMainWindow*	window = new BMainWindow();

	window->init("Kaltrion");
	window->show();
	return app.exec();
}
