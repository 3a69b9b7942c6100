<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="hu_HU" sourcelanguage="en">
<context>
    <name>TFRMWallet</name>
    <message>
        <source>Send</source>
        <translation>Küldés</translation>
    </message>
    <message>
        <source>Overview</source>
        <translation>Áttekintés</translation>
    </message>
    <message>
        <source>Accounts:</source>
        <translation>Számlák:</translation>
    </message>
    <message>
        <source>Balance:</source>
        <translation>Egyenleg:</translation>
    </message>
    <message>
        <source>Miner Clients:</source>
        <translation>Bányászkliensek:</translation>
    </message>
    <message>
        <source>Blocks Found:</source>
        <translation>Talált blokkok:</translation>
    </message>
    <message>
        <source>Blocks found while Miner is running...</source>
        <translation>A bányász futása közben talált blokkok...</translation>
    </message>
    <message>
        <source>Pending Operations:</source>
        <translation>Függőben lévő műveletek:</translation>
    </message>
    <message>
        <source>Node Status:</source>
        <translation>Csomópont állapota:</translation>
    </message>
    <message>
        <source>Accounts</source>
        <translation>Számlák</translation>
    </message>
    <message>
        <source>Explore accounts with one of my Wallet Keys</source>
        <translation>A tárcám kulcsaihoz tartozó számlák böngészése</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>Frissítés</translation>
    </message>
    <message>
        <source>Account history</source>
        <translation>Számlatörténet</translation>
    </message>
    <message>
        <source>Multiple Operations</source>
        <translation>Csoportos műveletek</translation>
    </message>
    <message>
        <source>Active Connections:</source>
        <translation>Aktív kapcsolatok:</translation>
    </message>
    <message>
        <source>Known Node Servers:</source>
        <translation>Ismert csomópont-szerverek:</translation>
    </message>
    <message>
        <source>Blacklisted Nodes</source>
        <translation>Tiltólistás csomópontok</translation>
    </message>
    <message>
        <source>Messages:</source>
        <translation>Üzenetek:</translation>
    </message>
    <message>
        <source>Message to send:</source>
        <translation>Elküldendő üzenet:</translation>
    </message>
    <message>
        <source>Available Connections:</source>
        <translation>Elérhető kapcsolatok:</translation>
    </message>
    <message>
        <source>Block count</source>
        <translation>Blokkok száma</translation>
    </message>
    <message>
        <source>Difficulty</source>
        <translation>Nehézség</translation>
    </message>
    <message>
        <source>Last block</source>
        <translation>Utolsó blokk</translation>
    </message>
    <message>
        <source>Wallet</source>
        <translation>Tárca</translation>
    </message>
    <message>
        <source>Private Keys</source>
        <translation>Titkos kulcsok</translation>
    </message>
    <message>
        <source>Options</source>
        <translation>Beállítások</translation>
    </message>
    <message>
        <source>Available Node List</source>
        <translation>Elérhető csomópontok listája</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Bezárás</translation>
    </message>
    <message>
        <source>Operations</source>
        <translation>Műveletek</translation>
    </message>
    <message>
        <source>New single Operation</source>
        <translation>Új egyedi művelet</translation>
    </message>
    <message>
        <source>Find Operation by OpHash</source>
        <translation>Művelet keresése OpHash alapján</translation>
    </message>
    <message>
        <source>Decode Payload</source>
        <translation>Adattartalom visszafejtése</translation>
    </message>
    <message>
        <source>Find account</source>
        <translation>Számla keresése</translation>
    </message>
    <message>
        <source>Account Information</source>
        <translation>Számlaadatok</translation>
    </message>
    <message>
        <source>Add account to selected</source>
        <translation>Számla hozzáadása a kijelöltekhez</translation>
    </message>
    <message>
        <source>Remove account from selected</source>
        <translation>Számla eltávolítása a kijelöltek közül</translation>
    </message>
    <message>
        <source>Multi account operation</source>
        <translation>Többszámlás művelet</translation>
    </message>
    <message>
        <source>Find previous account with high balance</source>
        <translation>Előző nagy egyenlegű számla keresése</translation>
    </message>
    <message>
        <source>Find next account with high balance</source>
        <translation>Következő nagy egyenlegű számla keresése</translation>
    </message>
    <message>
        <source>Tools</source>
        <translation>Eszközök</translation>
    </message>
    <message>
        <source>Operations Explorer</source>
        <translation>Műveletböngésző</translation>
    </message>
    <message>
        <source>Pending Operations</source>
        <translation>Függőben lévő műveletek</translation>
    </message>
    <message>
        <source>Block Explorer</source>
        <translation>Blokkböngésző</translation>
    </message>
    <message>
        <source>Messages</source>
        <translation>Üzenetek</translation>
    </message>
    <message>
        <source>Node Stats</source>
        <translation>Csomópont-statisztika</translation>
    </message>
    <message>
        <source>Logs</source>
        <translation>Naplók</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Nyelv</translation>
    </message>
    <message>
        <source>About</source>
        <translation>Névjegy</translation>
    </message>
    <message>
        <source>About Tavrok...</source>
        <translation>A Tavrok névjegye...</translation>
    </message>
</context>
<context>
    <name>uappparams</name>
    <message>
        <source>Cannot open the parameter file %s: another running copy of the program is using it</source>
        <translation>A(z) %s paraméterfájl nem nyitható meg: a program egy másik futó példánya használja</translation>
    </message>
    <message>
        <source>Cannot lock the parameter file %s: %s</source>
        <translation>A(z) %s paraméterfájl nem zárolható: %s</translation>
    </message>
</context>
<context>
    <name>ufrmabout</name>
    <message>
        <source>Build: %s</source>
        <translation>Összeállítás: %s</translation>
    </message>
    <message>
        <source>BlockChain Protocol: %d (%d)  -  Net Protocol: %d (%d)</source>
        <translation>Blokklánc-protokoll: %d (%d)  -  Hálózati protokoll: %d (%d)</translation>
    </message>
    <message>
        <source>About...</source>
        <translation>Névjegy...</translation>
    </message>
    <message>
        <source>Tavrok Wallet, Miner &amp; Explorer</source>
        <translation>Tavrok tárca, bányász és blokklánc-böngésző</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Bezárás</translation>
    </message>
</context>
<context>
    <name>ufrmaccountselect</name>
    <message>
        <source>Invalid Min Balance</source>
        <translation>Érvénytelen minimális egyenleg</translation>
    </message>
    <message>
        <source>Invalid Max Balance</source>
        <translation>Érvénytelen maximális egyenleg</translation>
    </message>
    <message>
        <source>(All)</source>
        <translation>(Mind)</translation>
    </message>
    <message>
        <source>Accounts</source>
        <translation>Számlák</translation>
    </message>
    <message>
        <source>My Accounts</source>
        <translation>Saját számlák</translation>
    </message>
    <message>
        <source>Only for sale</source>
        <translation>Csak eladó számlák</translation>
    </message>
    <message>
        <source>Only for public sale</source>
        <translation>Csak nyilvánosan eladók</translation>
    </message>
    <message>
        <source>Only for private sale to me</source>
        <translation>Csak nekem szóló zártkörű eladás</translation>
    </message>
    <message>
        <source>Accounts Balance</source>
        <translation>Számlaegyenleg</translation>
    </message>
    <message>
        <source>Min</source>
        <translation>Min.</translation>
    </message>
    <message>
        <source>Max</source>
        <translation>Max.</translation>
    </message>
    <message>
        <source>Accounts name</source>
        <translation>Számlanév</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Keresés</translation>
    </message>
    <message>
        <source>Select</source>
        <translation>Kiválasztás</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Mégse</translation>
    </message>
    <message>
        <source>Accounts:</source>
        <translation>Számlák:</translation>
    </message>
    <message>
        <source>Balance:</source>
        <translation>Egyenleg:</translation>
    </message>
</context>
<context>
    <name>ufrmmemotext</name>
    <message>
        <source>Information</source>
        <translation>Információ</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Bezárás</translation>
    </message>
</context>
<context>
    <name>ufrmminecoins</name>
    <message>
        <source>Starting...</source>
        <translation>Indítás...</translation>
    </message>
    <message>
        <source>Stopping...</source>
        <translation>Leállítás...</translation>
    </message>
    <message>
        <source>Stopped</source>
        <translation>Leállítva</translation>
    </message>
    <message>
        <source>MINING</source>
        <translation>BÁNYÁSZIK</translation>
    </message>
    <message>
        <source>*** Not mining ***</source>
        <translation>*** Nem bányászik ***</translation>
    </message>
    <message>
        <source>%s Block:%s NOnce:%s Timestamp:%s Miner:%s</source>
        <translation>%s Blokk:%s Nonce:%s Időbélyeg:%s Bányász:%s</translation>
    </message>
    <message>
        <source>Mine Coins</source>
        <translation>Érmék bányászása</translation>
    </message>
    <message>
        <source>CPU Count</source>
        <translation>Processzorok száma</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Indítás</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Leállítás</translation>
    </message>
</context>
<context>
    <name>ufrmnodesip</name>
    <message>
        <source>ALERT:%sIf &quot;%s&quot; is checked %sand no valid server found, you will be alone!</source>
        <translation>FIGYELEM:%sHa a(z) &quot;%s&quot; be van jelölve, %sés nem található érvényes szerver, egyedül marad!</translation>
    </message>
    <message>
        <source>No valid IP in list!</source>
        <translation>Nincs érvényes IP-cím a listában!</translation>
    </message>
    <message>
        <source>Restart application to take effect</source>
        <translation>A változás a program újraindítása után lép életbe</translation>
    </message>
    <message>
        <source>Node IP Addresses</source>
        <translation>Csomópontok IP-címei</translation>
    </message>
    <message>
        <source>Availble Node IP&apos;s to connect:</source>
        <translation>Csatlakozáshoz elérhető csomópontok IP-címei:</translation>
    </message>
    <message>
        <source>Connect ONLY to these nodes</source>
        <translation>KIZÁRÓLAG ezekhez a csomópontokhoz csatlakozzon</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Mégse</translation>
    </message>
</context>
<context>
    <name>ufrmpayloaddecoder</name>
    <message>
        <source>Encrypted with pwd:&quot;%s&quot;</source>
        <translation>Titkosítva jelszóval:&quot;%s&quot;</translation>
    </message>
    <message>
        <source>(Pending block)</source>
        <translation>(Függőben lévő blokk)</translation>
    </message>
    <message>
        <source>Not encrypted payload</source>
        <translation>Titkosítatlan adattartalom</translation>
    </message>
    <message>
        <source>Encrypted with EC %s</source>
        <translation>EC %s kulccsal titkosítva</translation>
    </message>
    <message>
        <source>CANNOT DECRYPT</source>
        <translation>NEM FEJTHETŐ VISSZA</translation>
    </message>
    <message>
        <source>(No payload)</source>
        <translation>(Nincs adattartalom)</translation>
    </message>
    <message>
        <source>Possible passwords: %d</source>
        <translation>Lehetséges jelszavak: %d</translation>
    </message>
    <message>
        <source>Save new decode methods?</source>
        <translation>Menti az új visszafejtési módokat?</translation>
    </message>
    <message>
        <source>Insert Operation Hash value (OpHash)</source>
        <translation>Adja meg a művelet hash-értékét (OpHash)</translation>
    </message>
    <message>
        <source>Search operation by OpHash</source>
        <translation>Művelet keresése OpHash alapján</translation>
    </message>
    <message>
        <source>Value is not an hexadecimal string</source>
        <translation>Az érték nem hexadecimális szöveg</translation>
    </message>
    <message>
        <source>Value is not a valid OpHash</source>
        <translation>Az érték nem érvényes OpHash</translation>
    </message>
    <message>
        <source>Internal error 20161114-1</source>
        <translation>Belső hiba 20161114-1</translation>
    </message>
    <message>
        <source>Sender:</source>
        <translation>Küldő:</translation>
    </message>
    <message>
        <source>Account:</source>
        <translation>Számla:</translation>
    </message>
    <message>
        <source>(Receiver info)</source>
        <translation>(Címzett adatai)</translation>
    </message>
    <message>
        <source>Operation Information/Decoder</source>
        <translation>Műveleti adatok/visszafejtő</translation>
    </message>
    <message>
        <source>Block:</source>
        <translation>Blokk:</translation>
    </message>
    <message>
        <source>Date Time:</source>
        <translation>Dátum és idő:</translation>
    </message>
    <message>
        <source>Operation:</source>
        <translation>Művelet:</translation>
    </message>
    <message>
        <source>Amount:</source>
        <translation>Összeg:</translation>
    </message>
    <message>
        <source>Fee:</source>
        <translation>Díj:</translation>
    </message>
    <message>
        <source>Receiver:</source>
        <translation>Címzett:</translation>
    </message>
    <message>
        <source>OpHash:</source>
        <translation>OpHash:</translation>
    </message>
    <message>
        <source>Find</source>
        <translation>Keresés</translation>
    </message>
    <message>
        <source>Original Payload in Hexadecimal</source>
        <translation>Eredeti adattartalom hexadecimálisan</translation>
    </message>
    <message>
        <source>Decoded Payload</source>
        <translation>Visszafejtett adattartalom</translation>
    </message>
    <message>
        <source>Decode methods</source>
        <translation>Visszafejtési módok</translation>
    </message>
    <message>
        <source>Not encrypted (Public payload)</source>
        <translation>Titkosítatlan (nyilvános adattartalom)</translation>
    </message>
    <message>
        <source>Using Private keys of my Wallet</source>
        <translation>A tárcám titkos kulcsaival</translation>
    </message>
    <message>
        <source>Using Passwords of the list</source>
        <translation>A lista jelszavaival</translation>
    </message>
    <message>
        <source>Show as hexadecimal</source>
        <translation>Megjelenítés hexadecimálisan</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Mentés</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Bezárás</translation>
    </message>
</context>
<context>
    <name>ufrmtavrokwalletconfig</name>
    <message>
        <source>(Default %d)</source>
        <translation>(Alapértelmezés: %d)</translation>
    </message>
    <message>
        <source>Exception at SetAppParams: %s</source>
        <translation>Kivétel a SetAppParams során: %s</translation>
    </message>
    <message>
        <source>(Wallet password)</source>
        <translation>(A tárca jelszava)</translation>
    </message>
    <message>
        <source>Wallet with password, change it!</source>
        <translation>Jelszóval védett tárca, módosítsa a jelszót!</translation>
    </message>
    <message>
        <source>Wallet without password, protect it!</source>
        <translation>Jelszó nélküli tárca, védje jelszóval!</translation>
    </message>
    <message>
        <source>Change Wallet password</source>
        <translation>A tárca jelszavának módosítása</translation>
    </message>
    <message>
        <source>Server port and JSON-RPC Server miner port are equal!</source>
        <translation>A szerverport és a JSON-RPC bányászszerver portja azonos!</translation>
    </message>
    <message>
        <source>Invalid Fee value</source>
        <translation>Érvénytelen díjérték</translation>
    </message>
    <message>
        <source>Must select a private key</source>
        <translation>Ki kell választani egy titkos kulcsot</translation>
    </message>
    <message>
        <source>Invalid private key</source>
        <translation>Érvénytelen titkos kulcs</translation>
    </message>
    <message>
        <source>Wallet Password</source>
        <translation>A tárca jelszava</translation>
    </message>
    <message>
        <source>Insert Wallet Password</source>
        <translation>Adja meg a tárca jelszavát</translation>
    </message>
    <message>
        <source>Invalid password</source>
        <translation>Érvénytelen jelszó</translation>
    </message>
    <message>
        <source>Change password</source>
        <translation>Jelszó módosítása</translation>
    </message>
    <message>
        <source>Type new password</source>
        <translation>Írja be az új jelszót</translation>
    </message>
    <message>
        <source>Password cannot start or end with a space character</source>
        <translation>A jelszó nem kezdődhet és nem végződhet szóközzel</translation>
    </message>
    <message>
        <source>Type new password again</source>
        <translation>Írja be újra az új jelszót</translation>
    </message>
    <message>
        <source>Two passwords are different!</source>
        <translation>A két jelszó különbözik!</translation>
    </message>
    <message>
        <source>Password changed!</source>
        <translation>A jelszó megváltozott!</translation>
    </message>
    <message>
        <source>(If you lose this password, you will lose your wallet forever!)</source>
        <translation>(Ha elveszíti ezt a jelszót, örökre elveszíti a tárcáját!)</translation>
    </message>
    <message>
        <source>Options</source>
        <translation>Beállítások</translation>
    </message>
    <message>
        <source>Miner Name:</source>
        <translation>Bányász neve:</translation>
    </message>
    <message>
        <source>This name will be included in each new block you mine!</source>
        <translation>Ez a név bekerül minden új blokkba, amelyet kibányászik!</translation>
    </message>
    <message>
        <source>Internet Server Port</source>
        <translation>Internetes szerverport</translation>
    </message>
    <message>
        <source>JSON-RPC Server port enabled (HTTP)</source>
        <translation>JSON-RPC szerverport engedélyezve (HTTP)</translation>
    </message>
    <message>
        <source>Allowed IP&apos;s</source>
        <translation>Engedélyezett IP-címek</translation>
    </message>
    <message>
        <source>Ip&apos;s separated by semicolon or empty for all</source>
        <translation>IP-címek pontosvesszővel elválasztva, üresen mindenki számára</translation>
    </message>
    <message>
        <source>JSON-RPC Server Miner (TCP/IP, no HTTP)</source>
        <translation>JSON-RPC bányászszerver (TCP/IP, HTTP nélkül)</translation>
    </message>
    <message>
        <source>JSON-RPC Port</source>
        <translation>JSON-RPC-port</translation>
    </message>
    <message>
        <source> Miner Server Private Key: </source>
        <translation> A bányászszerver titkos kulcsa: </translation>
    </message>
    <message>
        <source>Generate a new private key for each generated block</source>
        <translation>Új titkos kulcs készítése minden létrehozott blokkhoz</translation>
    </message>
    <message>
        <source>Use a random existing key</source>
        <translation>Egy véletlenszerűen választott meglévő kulcs</translation>
    </message>
    <message>
        <source>Always mine with this key:</source>
        <translation>Mindig ezzel a kulccsal bányásszon:</translation>
    </message>
    <message>
        <source>Default fee for operation</source>
        <translation>Alapértelmezett díj műveletenként</translation>
    </message>
    <message>
        <source>Save log file</source>
        <translation>Naplófájl mentése</translation>
    </message>
    <message>
        <source>Save debug logs too</source>
        <translation>A hibakeresési naplók mentése is</translation>
    </message>
    <message>
        <source>Show logs</source>
        <translation>Naplók megjelenítése</translation>
    </message>
    <message>
        <source>Show modal messages</source>
        <translation>Üzenetek megjelenítése párbeszédablakban</translation>
    </message>
    <message>
        <source>Open Data Folder</source>
        <translation>Adatmappa megnyitása</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Mégse</translation>
    </message>
</context>
<context>
    <name>ufrmwallet</name>
    <message>
        <source>Initializing...</source>
        <translation>Inicializálás...</translation>
    </message>
    <message>
        <source>Alone in the world...</source>
        <translation>Egyedül a világban...</translation>
    </message>
    <message>
        <source>Discovering servers</source>
        <translation>Szerverek keresése</translation>
    </message>
    <message>
        <source>Obtaining new blockchain</source>
        <translation>Új blokklánc letöltése</translation>
    </message>
    <message>
        <source>Running</source>
        <translation>Fut</translation>
    </message>
    <message>
        <source>Please wait until finished: %s</source>
        <translation>Kérem, várjon a befejezésig: %s</translation>
    </message>
    <message>
        <source>Active (Port %s)</source>
        <translation>Aktív (port: %s)</translation>
    </message>
    <message>
        <source>Server stopped</source>
        <translation>A szerver leállt</translation>
    </message>
    <message>
        <source>Connections:%d Clients:%d Servers:%d - Rcvd:%d Kb Send:%d Kb</source>
        <translation>Kapcsolatok:%d Kliensek:%d Szerverek:%d - Fogadva:%d Kb Küldve:%d Kb</translation>
    </message>
    <message>
        <source>NO BLOCKCHAIN: %s</source>
        <translation>NINCS BLOKKLÁNC: %s</translation>
    </message>
    <message>
        <source>Last account time:%s</source>
        <translation>Utolsó számla ideje:%s</translation>
    </message>
    <message>
        <source>(none)</source>
        <translation>(nincs)</translation>
    </message>
    <message>
        <source>Last %s: %s sec. (Optimal %ss) Deviation %s</source>
        <translation>Utolsó %s: %s mp. (optimális %s mp) Eltérés %s</translation>
    </message>
    <message>
        <source>Last %d: %s sec. - %d: %s sec. - %d: %s sec. - %d: %s sec. - %d: %s sec.</source>
        <translation>Utolsó %d: %s mp. - %d: %s mp. - %d: %s mp. - %d: %s mp. - %d: %s mp.</translation>
    </message>
    <message>
        <source>JSON-RPC server not active</source>
        <translation>A JSON-RPC szerver nem aktív</translation>
    </message>
    <message>
        <source>No JSON-RPC clients</source>
        <translation>Nincs JSON-RPC kliens</translation>
    </message>
    <message>
        <source>%s connected JSON-RPC clients</source>
        <translation>%s csatlakozott JSON-RPC kliens</translation>
    </message>
    <message>
        <source>An error occurred during initialization. Application cannot continue:%s%s%s%s%sApplication will close...</source>
        <translation>Hiba történt az indításkor. Az alkalmazás nem folytatható:%s%s%s%s%sAz alkalmazás bezárul...</translation>
    </message>
    <message>
        <source>Cannot load %s%sTo use this software make sure this file is available on you system or reinstall the application</source>
        <translation>Nem tölthető be: %s%sA program használatához gondoskodjon róla, hogy ez a fájl elérhető legyen a rendszerén, vagy telepítse újra az alkalmazást</translation>
    </message>
    <message>
        <source>Cannot open your wallet... Perhaps another instance of Tavrok is active!%s%s%s</source>
        <translation>A tárca nem nyitható meg... Talán a Tavrok egy másik példánya fut!%s%s%s</translation>
    </message>
    <message>
        <source>New Node %s - %s Build:%s</source>
        <translation>Új csomópont %s - %s Összeállítás:%s</translation>
    </message>
    <message>
        <source>Exception at TimerUpdate %s: %s</source>
        <translation>Kivétel a TimerUpdate során %s: %s</translation>
    </message>
    <message>
        <source>Start-up failed: %s</source>
        <translation>Az indítás sikertelen: %s</translation>
    </message>
</context>
<context>
    <name>ufrmwalletkeys</name>
    <message>
        <source>Invalid text... You must enter an hexadecimal value (&quot;0&quot;..&quot;9&quot; or &quot;A&quot;..&quot;F&quot;)</source>
        <translation>Érvénytelen szöveg... Hexadecimális értéket kell megadnia (&quot;0&quot;..&quot;9&quot; vagy &quot;A&quot;..&quot;F&quot;)</translation>
    </message>
    <message>
        <source>Wallet keys</source>
        <translation>Tárcakulcsok</translation>
    </message>
    <message>
        <source>Wallet without password</source>
        <translation>Jelszó nélküli tárca</translation>
    </message>
    <message>
        <source>Wallet is password protected</source>
        <translation>A tárca jelszóval védett</translation>
    </message>
    <message>
        <source>Wallet is encrypted... need password!</source>
        <translation>A tárca titkosított... jelszó szükséges!</translation>
    </message>
    <message>
        <source>Change password</source>
        <translation>Jelszó módosítása</translation>
    </message>
    <message>
        <source>Input password</source>
        <translation>Jelszó megadása</translation>
    </message>
    <message>
        <source>%s (Encrypted, need password)</source>
        <translation>%s (Titkosított, jelszó szükséges)</translation>
    </message>
    <message>
        <source>%s (* without key)</source>
        <translation>%s (* kulcs nélkül)</translation>
    </message>
    <message>
        <source>(No name)</source>
        <translation>(Nincs név)</translation>
    </message>
    <message>
        <source>(No private key)</source>
        <translation>(Nincs titkos kulcs)</translation>
    </message>
    <message>
        <source>(Private key available)</source>
        <translation>(Titkos kulcs elérhető)</translation>
    </message>
    <message>
        <source>Wallet key is encrypted!%s%sYou must enter password to continue...</source>
        <translation>A tárcakulcs titkosított!%s%sA folytatáshoz meg kell adnia a jelszót...</translation>
    </message>
    <message>
        <source>Cannot continue without valid password</source>
        <translation>Érvényes jelszó nélkül nem lehet folytatni</translation>
    </message>
    <message>
        <source>Enter wallet password</source>
        <translation>Adja meg a tárca jelszavát</translation>
    </message>
    <message>
        <source>Wallet password</source>
        <translation>A tárca jelszava</translation>
    </message>
    <message>
        <source>Invalid password</source>
        <translation>Érvénytelen jelszó</translation>
    </message>
    <message>
        <source>Enter new password</source>
        <translation>Adja meg az új jelszót</translation>
    </message>
    <message>
        <source>Password cannot start or end with a space character</source>
        <translation>A jelszó nem kezdődhet és nem végződhet szóközzel</translation>
    </message>
    <message>
        <source>Enter new password again</source>
        <translation>Adja meg újra az új jelszót</translation>
    </message>
    <message>
        <source>Two passwords are different!</source>
        <translation>A két jelszó különbözik!</translation>
    </message>
    <message>
        <source>Password changed!</source>
        <translation>A jelszó megváltozott!</translation>
    </message>
    <message>
        <source>(If you lose this password, you will lose your wallet forever!)</source>
        <translation>(Ha elveszíti ezt a jelszót, örökre elveszíti a tárcáját!)</translation>
    </message>
    <message>
        <source>Delete key</source>
        <translation>Kulcs törlése</translation>
    </message>
    <message>
        <source>Are you sure you want to delete the selected private key?%s%s%s%sPlease note that this will forever remove access to accounts using this key...</source>
        <translation>Biztosan törli a kijelölt titkos kulcsot?%s%s%s%sFigyelem: ezzel örökre elveszíti a hozzáférést az ezt a kulcsot használó számlákhoz...</translation>
    </message>
    <message>
        <source>Are you sure you want to delete?</source>
        <translation>Biztosan törli?</translation>
    </message>
    <message>
        <source>The public key has been copied to the clipboard%s%sPublic key value:%s%s%s%sLength=%s bytes</source>
        <translation>A nyilvános kulcs a vágólapra került%s%sA nyilvános kulcs értéke:%s%s%s%sHossz=%s bájt</translation>
    </message>
    <message>
        <source>Insert a password to export</source>
        <translation>Adjon meg egy jelszót az exportáláshoz</translation>
    </message>
    <message>
        <source>Export private key</source>
        <translation>Titkos kulcs exportálása</translation>
    </message>
    <message>
        <source>Repeat the password to export</source>
        <translation>Ismételje meg az exportálás jelszavát</translation>
    </message>
    <message>
        <source>Cancelled operation</source>
        <translation>A művelet megszakítva</translation>
    </message>
    <message>
        <source>Passwords does not match!</source>
        <translation>A jelszavak nem egyeznek!</translation>
    </message>
    <message>
        <source>The password has been encrypted with your password and copied to the clipboard.</source>
        <translation>A kulcs az Ön jelszavával titkosítva a vágólapra került.</translation>
    </message>
    <message>
        <source>Encrypted key value (Copied to the clipboard):</source>
        <translation>A titkosított kulcs értéke (a vágólapra másolva):</translation>
    </message>
    <message>
        <source>Length=%s bytes</source>
        <translation>Hossz=%s bájt</translation>
    </message>
    <message>
        <source>Your wallet is empty. No keys!</source>
        <translation>A tárca üres. Nincsenek kulcsok!</translation>
    </message>
    <message>
        <source>Your wallet has NO PASSWORD%s%sIt is recommend to protect your wallet with a password prior to exporting it!%s%sContinue without password protection?</source>
        <translation>A tárcának NINCS JELSZAVA%s%sExportálás előtt ajánlott jelszóval védeni a tárcát!%s%sFolytatja jelszavas védelem nélkül?</translation>
    </message>
    <message>
        <source>Wallet keys file (*.dat);;All files (*)</source>
        <translation>Tárcakulcsfájl (*.dat);;Minden fájl (*)</translation>
    </message>
    <message>
        <source>This file exists:%s%s%sOverwrite?</source>
        <translation>Ez a fájl már létezik:%s%s%sFelülírja?</translation>
    </message>
    <message>
        <source>Wallet key exported to a file:%s%s</source>
        <translation>A tárcakulcsok fájlba exportálva:%s%s</translation>
    </message>
    <message>
        <source>Cannot export onto the wallet&apos;s own file</source>
        <translation>A tárca saját fájljába nem lehet exportálni</translation>
    </message>
    <message>
        <source>Cannot find file %s</source>
        <translation>A(z) %s fájl nem található</translation>
    </message>
    <message>
        <source>Wallet file has no valid data</source>
        <translation>A tárcafájl nem tartalmaz érvényes adatot</translation>
    </message>
    <message>
        <source>Enter the wallet file password:</source>
        <translation>Adja meg a tárcafájl jelszavát:</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>Importálás</translation>
    </message>
    <message>
        <source>Password entered is not valid, retry?</source>
        <translation>A megadott jelszó érvénytelen. Újra próbálja?</translation>
    </message>
    <message>
        <source>Wallet file keys were already in your wallet. Nothing imported%s%sFile:%s%s%sTotal keys in wallet: %s</source>
        <translation>A tárcafájl kulcsai már mind megvannak a tárcában. Semmi sem lett importálva%s%sFájl:%s%s%sKulcsok száma a tárcában: %s</translation>
    </message>
    <message>
        <source>Wallet file imported successfully%s%sFile:%s%s%sTotal keys in wallet: %s%sImported private keys: %s%sImported public keys only: %s%sDuplicated (not imported): %s</source>
        <translation>A tárcafájl importálása sikerült%s%sFájl:%s%s%sKulcsok száma a tárcában: %s%sImportált titkos kulcsok: %s%sCsak nyilvános kulcsként importálva: %s%sMár meglévő (nem importált): %s</translation>
    </message>
    <message>
        <source>Insert the password protected private key or raw private key</source>
        <translation>Adja meg a jelszóval védett vagy a nyers titkos kulcsot</translation>
    </message>
    <message>
        <source>Import private key</source>
        <translation>Titkos kulcs importálása</translation>
    </message>
    <message>
        <source>No valid key</source>
        <translation>Nincs érvényes kulcs</translation>
    </message>
    <message>
        <source>Invalidly formatted private key string. Ensure it is an encrypted private key export or raw private key hexstring.</source>
        <translation>Hibás formátumú titkos kulcs. Titkosított titkoskulcs-exportot vagy hexadecimális nyers titkos kulcsot adjon meg.</translation>
    </message>
    <message>
        <source>Enter the password:</source>
        <translation>Adja meg a jelszót:</translation>
    </message>
    <message>
        <source>Invalid password or corrupted data!</source>
        <translation>Érvénytelen jelszó vagy sérült adat!</translation>
    </message>
    <message>
        <source>Invalid password!</source>
        <translation>Érvénytelen jelszó!</translation>
    </message>
    <message>
        <source>Invalid password and/or corrupted data!</source>
        <translation>Érvénytelen jelszó és/vagy sérült adat!</translation>
    </message>
    <message>
        <source>Set a name</source>
        <translation>Név megadása</translation>
    </message>
    <message>
        <source>Name for this private key:</source>
        <translation>A titkos kulcs neve:</translation>
    </message>
    <message>
        <source>Imported %s</source>
        <translation>Importált %s</translation>
    </message>
    <message>
        <source>Imported private key</source>
        <translation>A titkos kulcs importálva</translation>
    </message>
    <message>
        <source>Insert the public key in hexa format or imported format</source>
        <translation>Adja meg a nyilvános kulcsot hexadecimális vagy exportált formában</translation>
    </message>
    <message>
        <source>Import publick key</source>
        <translation>Nyilvános kulcs importálása</translation>
    </message>
    <message>
        <source>Invalid public key value (Not hexa or not an imported format)%s%s</source>
        <translation>Érvénytelen nyilvános kulcs (nem hexadecimális és nem exportált forma)%s%s</translation>
    </message>
    <message>
        <source>This data is not a valid public key%s%s</source>
        <translation>Ez az adat nem érvényes nyilvános kulcs%s%s</translation>
    </message>
    <message>
        <source>This key exists on your wallet</source>
        <translation>Ez a kulcs már megvan a tárcában</translation>
    </message>
    <message>
        <source>Imported public key %s</source>
        <translation>Importált nyilvános kulcs %s</translation>
    </message>
    <message>
        <source>Imported public key</source>
        <translation>A nyilvános kulcs importálva</translation>
    </message>
    <message>
        <source>New Private Key</source>
        <translation>Új titkos kulcs</translation>
    </message>
    <message>
        <source>Name:</source>
        <translation>Név:</translation>
    </message>
    <message>
        <source>Key type</source>
        <translation>Kulcs típusa</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Mégse</translation>
    </message>
    <message>
        <source>Encryption type:</source>
        <translation>Titkosítás típusa:</translation>
    </message>
    <message>
        <source>Key name:</source>
        <translation>Kulcs neve:</translation>
    </message>
    <message>
        <source>Private key:</source>
        <translation>Titkos kulcs:</translation>
    </message>
    <message>
        <source>Change Name</source>
        <translation>Átnevezés</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Törlés</translation>
    </message>
    <message>
        <source>Export Public key</source>
        <translation>Nyilvános kulcs exportálása</translation>
    </message>
    <message>
        <source>Export Private key</source>
        <translation>Titkos kulcs exportálása</translation>
    </message>
    <message>
        <source>Lock</source>
        <translation>Zárolás</translation>
    </message>
    <message>
        <source>Export all Wallet keys to a file</source>
        <translation>Az összes tárcakulcs exportálása fájlba</translation>
    </message>
    <message>
        <source>Import Private key</source>
        <translation>Titkos kulcs importálása</translation>
    </message>
    <message>
        <source>Import Public key</source>
        <translation>Nyilvános kulcs importálása</translation>
    </message>
    <message>
        <source>Import Wallet keys file</source>
        <translation>Tárcakulcsfájl importálása</translation>
    </message>
    <message>
        <source>Generate a new Key</source>
        <translation>Új kulcs létrehozása</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Bezárás</translation>
    </message>
</context>
<context>
    <name>ugridutils</name>
    <message>
        <source>Blockchain reward</source>
        <translation>Blokklánc-jutalom</translation>
    </message>
    <message>
        <source>(Pending)</source>
        <translation>(Függőben)</translation>
    </message>
    <message>
        <source>(no data)</source>
        <translation>(nincs adat)</translation>
    </message>
</context>
<context>
    <name>unode</name>
    <message>
        <source>Blockchain reward</source>
        <translation>Blokklánc-jutalom</translation>
    </message>
</context>
<context>
    <name>utcpip</name>
    <message>
        <source>Cannot connect to a server at: %s Reason: %s</source>
        <translation>Nem sikerült csatlakozni a szerverhez: %s Ok: %s</translation>
    </message>
    <message>
        <source>Error Connecting to %s: %s</source>
        <translation>Hiba a(z) %s címre csatlakozáskor: %s</translation>
    </message>
    <message>
        <source>Exception at TNetTcpIpClient.Discconnect step %s - %s</source>
        <translation>Kivétel a TNetTcpIpClient.Discconnect %s lépésében - %s</translation>
    </message>
    <message>
        <source>Error WaitingForData from %s: %s</source>
        <translation>Hiba a(z) %s adatára várva (WaitingForData): %s</translation>
    </message>
    <message>
        <source>Closing connection from %s (Receiving error): %s %s</source>
        <translation>A(z) %s kapcsolat bezárása (fogadási hiba): %s %s</translation>
    </message>
    <message>
        <source>Exception receiving buffer from %s %s (%s):%s</source>
        <translation>Kivétel puffer fogadásakor innen: %s %s (%s):%s</translation>
    </message>
    <message>
        <source>Closing connection from %s (Sending error): %s %s</source>
        <translation>A(z) %s kapcsolat bezárása (küldési hiba): %s %s</translation>
    </message>
</context>
<context>
    <name>utime</name>
    <message>
        <source>%s seconds ago</source>
        <translation>%s másodperce</translation>
    </message>
    <message>
        <source>1 minute ago</source>
        <translation>1 perce</translation>
    </message>
    <message>
        <source>%s minutes ago</source>
        <translation>%s perce</translation>
    </message>
    <message>
        <source>1 hour ago</source>
        <translation>1 órája</translation>
    </message>
    <message>
        <source>%s hours ago</source>
        <translation>%s órája</translation>
    </message>
    <message>
        <source>%s days ago</source>
        <translation>%s napja</translation>
    </message>
</context>
</TS>
