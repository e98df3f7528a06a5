/*******************************************************************************
 *	WConfig.cpp	The "Config" page
 *******************************************************************************
 */
#include "pages/WConfig.h"
#include "Control.h"
#include "pages/AddressText.h"
#include "pages/config/WConfigAlarms.h"
#include "pages/config/WConfigAwg.h"
#include "pages/config/WConfigFiles.h"
#include "pages/config/WConfigFirmware.h"
#include "pages/config/WConfigGeneral.h"
#include "pages/config/WConfigMeasurement.h"
#include "pages/config/WConfigMqtt.h"
#include "pages/config/WConfigNetwork.h"
#include "pages/config/WConfigWifi.h"
#include <QListWidget>
#include <QScrollArea>
#include <QStackedWidget>

using namespace KaltrionApi;

namespace {

const char*	subPageNames[WConfig::PageNum] = {
	"Measurement Config", "Measurement File Save Config", "Kaltrion-407k General Config",
	"Kaltrion-407k AWG Config", "Kaltrion-407k Alarms", "Kaltrion-407k MQTT", "Kaltrion-407k Network Config",
	"Kaltrion-407k Wifi Config", "Kaltrion-407k Firmware"
};

}

WConfig::WConfig(Control* control, Gui* gui, QWidget* parent) : WConfig(control, guiHost(gui), parent){
}

WConfig::WConfig(Control* control, GuiHost* host, QWidget* parent) : BHBox(parent), ocontrol(control), ohost(host),
	oupdating(false), olist(0), ostack(0){
	buildUi();
}

WConfig::~WConfig(){
}

void WConfig::buildUi(){
	BVBox*	right;

	olist = new QListWidget(this);
	olist->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
	right = new BVBox(this);
	right->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
	ostack = new QStackedWidget(right);

	// Each sub-page scrolls in a window smaller than it: the largest must not
	// set the main window's smallest size. A sub-page is filled as it is made
	// (a grid places children by the child events it receives).
	for(int p = 0; p < PageNum; p++){
		QScrollArea*	scroll = new QScrollArea(ostack);
		QWidget*	page = 0;

		scroll->setWidgetResizable(true);
		scroll->setFrameShape(QFrame::NoFrame);
		scroll->setFocusPolicy(Qt::NoFocus);
		olist->addItem(subPageNames[p]);
		switch(SubPage(p)){
		case PageMeasurement:	page = omeasurement = new WConfigMeasurement(this, ocontrol, ohost, scroll); break;
		case PageFiles:		page = ofiles = new WConfigFiles(this, ocontrol, ohost, scroll); break;
		case PageGeneral:	page = ogeneral = new WConfigGeneral(this, ocontrol, ohost, scroll); break;
		case PageAwg:		page = oawg = new WConfigAwg(this, ocontrol, ohost, scroll); break;
		case PageAlarms:	page = oalarms = new WConfigAlarms(this, ocontrol, ohost, scroll); break;
		case PageMqtt:		page = omqtt = new WConfigMqtt(this, ocontrol, ohost, scroll); break;
		case PageNetwork:	page = onetwork = new WConfigNetwork(this, ocontrol, ohost, scroll); break;
		case PageWifi:		page = owifi = new WConfigWifi(this, ocontrol, ohost, scroll); break;
		default:		page = ofirmware = new WConfigFirmware(this, ocontrol, ohost, scroll); break;
		}
		scroll->setWidget(page);
		// The tab's own background shows through.
		scroll->widget()->setAutoFillBackground(false);
		scroll->viewport()->setAutoFillBackground(false);
		ostack->addWidget(scroll);
	}

	olist->setFixedWidth(olist->sizeHintForColumn(0) + 2 * olist->frameWidth());
	olist->setCurrentRow(0);
	ostack->setCurrentIndex(0);
	connect(olist, &QListWidget::currentRowChanged, ostack, &QStackedWidget::setCurrentIndex);
	connect(olist, &QListWidget::currentRowChanged, this, QOverload<>::of(&WConfig::update));
}

void WConfig::measurementToolBar(QToolBar* toolBar){
	omeasurement->measurementToolBar(toolBar);
}

/*******************************************************************************
 *	What the sub-pages show and hold
 *******************************************************************************
 */
BList<BString> WConfig::sampleRateList(){
	return WConfigMeasurement::sampleRateList();
}

double WConfig::sampleRate(){
	return omeasurement->sampleRate();
}

int WConfig::numSamples(){
	return omeasurement->numSamples();
}

void WConfig::setUnitFactors(WEditNumberWithUnits* w){
	omeasurement->setUnitFactors(w);
}

BString WConfig::ipAddressString(BUInt32 a){
	return ::ipAddressString(a);
}

BError WConfig::ipAddressFromString(BString text, BUInt32& address){
	return ::ipAddressFromString(text, address);
}

QString WConfig::dataFileDir() const {
	return ofiles->dir();
}

TextBox* WConfig::firmwareStatus() const {
	return ofirmware->status();
}

QProgressBar* WConfig::firmwareProgress() const {
	return ofirmware->progress();
}

Bool WConfig::wifiPasswordEdited() const {
	return owifi->passwordEdited();
}

QPushButton* WConfig::firmwareSelectButton() const {
	return ofirmware->selectButton();
}

TextBox* WConfig::firmwareFileBox() const {
	return ofirmware->fileBox();
}

TextBox* WConfig::firmwareVersionBox() const {
	return ofirmware->versionBox();
}

QCheckBox* WConfig::firmwareForceBox() const {
	return ofirmware->forceBox();
}

BList<QPushButton*> WConfig::firmwareButtons() const {
	return ofirmware->buttons();
}

BString WConfig::firmwareFile() const {
	return ofirmware->file();
}

BUInt32 WConfig::uploadTotal() const {
	return ofirmware->uploadTotal();
}

BUInt32 WConfig::uploadSent() const {
	return ofirmware->uploadSent();
}

BError WConfig::checkFirmwareFile(BString fileName, BUInt platform, BString& version){
	return FirmwareUpload::checkFile(fileName, platform, version);
}

/*******************************************************************************
 *	Refresh
 *******************************************************************************
 */
void WConfig::pageUpdate(bool){
	update();
}

void WConfig::pageFirmwareUpdate(bool updating){
	setFirmwareUpdate(!updating);
}

void WConfig::update(){
	update(0);
}

void WConfig::update(int type){
	oupdating = true;
	ofirmware->updateStatusOnConnection();
	omeasurement->showDurations();
	if(type != 2){
		ogeneral->showRecord();
		onetwork->showRecord();
		owifi->showRecord();
		omeasurement->showRecord();
		oawg->showRecord();
		ofiles->showRecord();
	}
	if(type != 1)
		omeasurement->showToolBar();
	oalarms->showRecord();
	omqtt->showRecord();
	oupdating = false;
}

void WConfig::updateStatus(){
	ofirmware->updateStatus();
}

/*******************************************************************************
 *	Slots of the sub-pages
 *******************************************************************************
 */
void WConfig::measurementRead(){
	omeasurement->read();
}

void WConfig::measurementChange(){
	omeasurement->change();
}

void WConfig::measurementChangeToolbar(){
	omeasurement->changeToolBar();
}

void WConfig::wifiPasswordChange(){
	owifi->passwordChange();
}

// The unit settings of five sub-pages are one record: each writes what the
// operator edited into it; the record is sent after the Wi-Fi password.
void WConfig::configChange(){
	Configuration&	c = ocontrol->oconfig;

	if(oupdating)
		return;
	ogeneral->write(c);
	onetwork->write(c);
	owifi->write(c);
	oalarms->write(c);
	omqtt->write(c);
	update(0);
	if(owifi->sendPassword()){
		Configuration	sent = c;

		ohost->unitCall([this, sent](){ return ocontrol->setConfig(sent); });
	}
}

void WConfig::awgChange(){
	oawg->change();
}

void WConfig::fileBrowser(){
	ofiles->browse();
}

void WConfig::fileRawChange(){
	ofiles->rawChange();
}

void WConfig::fileProcChange(){
	ofiles->procChange();
}

void WConfig::configRead(){
	ofiles->read();
}

void WConfig::configSave(){
	omeasurement->save();
}

void WConfig::configSaveGui(){
	omeasurement->saveSettings();
	ofiles->saveSettings();
}

void WConfig::reboot(){
	ofirmware->reboot();
}

void WConfig::factoryReset(){
	ogeneral->factoryReset();
}

void WConfig::startBootloader(){
	ofirmware->startBootloader();
}

void WConfig::calibrateDc(){
	ogeneral->calibrateDc();
}

void WConfig::setTime(){
	ogeneral->setTime();
}

void WConfig::startAutonomous(){
	ogeneral->startAutonomous();
}

void WConfig::firmwareSelect(){
	ofirmware->select();
}

void WConfig::firmwareUploadAll(){
	firmwareUpload(FirmwarePlatformAll);
}

void WConfig::firmwareUploadCpu(){
	firmwareUpload(FirmwarePlatformCpu);
}

void WConfig::firmwareUploadWifi(){
	firmwareUpload(FirmwarePlatformWifi);
}

void WConfig::firmwareUploadFpga(){
	firmwareUpload(FirmwarePlatformFpga);
}

void WConfig::firmwareUpload(BUInt platform){
	ofirmware->upload(platform);
}

Bool WConfig::firmwareUpdateCheck(FirmwareImageHeader& header, Version& version){
	return ofirmware->updateCheck(header, version);
}

BError WConfig::firmwareFlash(BString filename, BUInt platform){
	return ofirmware->flash(filename, platform);
}

BError WConfig::uploadFirmware(BString filename, BUInt platform){
	return ofirmware->uploadFirmware(filename, platform);
}

void WConfig::firmwareCpuUploadDfu(){
	ofirmware->cpuUploadDfu();
}

BError WConfig::firmwareCpuFlashDfu(BString filename){
	return ofirmware->cpuFlashDfu(filename);
}

void WConfig::clearAlarms(){
	oalarms->clear();
}

/*******************************************************************************
 *	Shown and hidden, firmware-update state
 *******************************************************************************
 */
void WConfig::showEvent(QShowEvent* event){
	BHBox::showEvent(event);
	ofirmware->poll(true);
}

void WConfig::hideEvent(QHideEvent* event){
	ofirmware->poll(false);
	BHBox::hideEvent(event);
}

void WConfig::setFirmwareUpdate(Bool enable){
	olist->setEnabled(enable);
	if(!enable)
		olist->setCurrentRow(PageFirmware);
}
