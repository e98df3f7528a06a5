/*******************************************************************************
 *	GuiResources.cpp	The GUI's compiled-in resources
 *******************************************************************************
 */
#include "GuiResources.h"
#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace; it pulls the resource
// object out of the static library.
static void initImages(){
	Q_INIT_RESOURCE(images);
}

void guiInitResources(){
	static bool	done = false;

	if(!done){
		initImages();
		done = true;
	}
}
