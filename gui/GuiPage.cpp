/*******************************************************************************
 *	GuiPage.cpp	What the main window does with every page alike
 *******************************************************************************
 */
#include "GuiPage.h"

UnitCallOptions UnitCallOptions::poll(){
	UnitCallOptions	o;

	o.timeoutMs = pollTimeoutMs;
	o.isPoll = true;
	return o;
}

UnitCallOptions UnitCallOptions::cancellable(QWidget* cancel){
	UnitCallOptions	o;

	o.cancel = cancel;
	return o;
}

GuiHost::~GuiHost(){
}

BError GuiHost::unitCall(const std::function<BError()>& call, const UnitCallOptions&){
	return call();
}

Bool GuiHost::unitCallOut(){
	return false;
}

void GuiHost::unitCallCancel(){
}

Bool GuiHost::pollWhenIdle(QObject*, const std::function<void()>&){
	return false;
}

GuiPage::~GuiPage(){
}

void GuiPage::pageUpdate(bool){
}

void GuiPage::pageFirmwareUpdate(bool){
}

bool GuiPage::pageTakesData(){
	return false;
}

BUInt GuiPage::pageDataThrottle(){
	return 0;
}

void GuiPage::pageDataBlock(const KaltrionApi::DataBlock&){
}

void GuiPage::pageDataBatch(){
}

bool GuiPage::pageEndsRun(BUInt16 status){
	return !(status & KaltrionApi::StatusRun);
}

bool GuiPage::pageTakesProc(){
	return false;
}

void GuiPage::pageProcBlock(const KaltrionApi::DataBlockProc&){
}

void GuiPage::pageProcBatch(){
}
