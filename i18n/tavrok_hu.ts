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
        <translation>Függő műveletek:</translation>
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
    <message>
        <source>Mine Coins</source>
        <translation>Érmék bányászása</translation>
    </message>
    <message>
        <source>Batch Operations</source>
        <translation>Csoportos műveletek</translation>
    </message>
    <message>
        <source>Change Key name</source>
        <translation>Kulcs átnevezése</translation>
    </message>
    <message>
        <source>Filter accounts by balance</source>
        <translation>Számlák szűrése egyenleg szerint</translation>
    </message>
    <message>
        <source>Min balance</source>
        <translation>Min. egyenleg</translation>
    </message>
    <message>
        <source>Max balance</source>
        <translation>Max. egyenleg</translation>
    </message>
    <message>
        <source>Operations of selected Account</source>
        <translation>A kijelölt számla műveletei</translation>
    </message>
    <message>
        <source>Select multiple accounts to execute massive operations</source>
        <translation>Jelöljön ki több számlát a csoportos műveletekhez</translation>
    </message>
    <message>
        <source>Accounts Balance:</source>
        <translation>Számlák egyenlege:</translation>
    </message>
    <message>
        <source>Selected accounts for massive operations</source>
        <translation>A csoportos műveletekhez kijelölt számlák</translation>
    </message>
    <message>
        <source>Request Tavrok</source>
        <translation>Tavrok kérése</translation>
    </message>
    <message>
        <source>Filter by blocks range</source>
        <translation>Szűrés blokktartomány szerint</translation>
    </message>
    <message>
        <source>Send a Message</source>
        <translation>Üzenet küldése</translation>
    </message>
    <message>
        <source>(Messages will be encrypted, so only dest connection will be able to read it)</source>
        <translation>(Az üzenetek titkosítva mennek, így csak a címzett kapcsolat tudja elolvasni őket)</translation>
    </message>
    <message>
        <source>Show Debug Logs</source>
        <translation>Hibakeresési naplók megjelenítése</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Keresés</translation>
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
    <name>ufrmoperation</name>
    <message>
        <source>Signer account %s is locked until block %s</source>
        <translation>Az aláíró számla (%s) zárolva van eddig a blokkig: %s</translation>
    </message>
    <message>
        <source>Account %s is locked until block %s</source>
        <translation>A számla (%s) zárolva van eddig a blokkig: %s</translation>
    </message>
    <message>
        <source>Signer account %s is not ower of account %s</source>
        <translation>Az aláíró számla (%s) nem tulajdonosa ennek a számlának: %s</translation>
    </message>
    <message>
        <source>Signer account %s is not ower of delisted account %s</source>
        <translation>Az aláíró számla (%s) nem tulajdonosa az eladásból visszavont számlának: %s</translation>
    </message>
    <message>
        <source>Invalid fee value &quot;%s&quot;</source>
        <translation>Érvénytelen díjérték: &quot;%s&quot;</translation>
    </message>
    <message>
        <source>Private key of account %s not found in wallet</source>
        <translation>A(z) %s számla titkos kulcsa nem található a tárcában</translation>
    </message>
    <message>
        <source>Only public key of account %s found in wallet. You cannot operate with this account</source>
        <translation>A tárcában a(z) %s számlának csak a nyilvános kulcsa van meg. Ezzel a számlával nem végezhet műveletet</translation>
    </message>
    <message>
        <source>Signer account does not exists %s</source>
        <translation>Az aláíró számla nem létezik: %s</translation>
    </message>
    <message>
        <source>Invalid dest. account (%s)</source>
        <translation>Érvénytelen célszámla (%s)</translation>
    </message>
    <message>
        <source>Invalid amount (%s)</source>
        <translation>Érvénytelen összeg (%s)</translation>
    </message>
    <message>
        <source>New key type: %s</source>
        <translation>Az új kulcs típusa: %s</translation>
    </message>
    <message>
        <source>Seller account does not exists %s</source>
        <translation>Az eladó számla nem létezik: %s</translation>
    </message>
    <message>
        <source>Public key: %s</source>
        <translation>Nyilvános kulcs: %s</translation>
    </message>
    <message>
        <source>Account %s is not for sale</source>
        <translation>A(z) %s számla nem eladó</translation>
    </message>
    <message>
        <source>Invalid account to buy %s</source>
        <translation>Érvénytelen megvásárolandó számla: %s</translation>
    </message>
    <message>
        <source>Account price %s</source>
        <translation>A számla ára: %s</translation>
    </message>
    <message>
        <source>&quot;%s&quot; is not a valid name: %s</source>
        <translation>&quot;%s&quot; nem érvényes név: %s</translation>
    </message>
    <message>
        <source>Name &quot;%s&quot; is used by account %s</source>
        <translation>A(z) &quot;%s&quot; név foglalt, a(z) %s számla használja</translation>
    </message>
    <message>
        <source>Invalid type %s</source>
        <translation>Érvénytelen típus: %s</translation>
    </message>
    <message>
        <source>%s can be updated</source>
        <translation>%s módosítható</translation>
    </message>
    <message>
        <source>Invalid payload encrypted account number: %s</source>
        <translation>Érvénytelen számlaszám az adattartalom titkosításához: %s</translation>
    </message>
    <message>
        <source>Payload size is bigger than %s (%s)</source>
        <translation>Az adattartalom mérete nagyobb, mint %s (%s)</translation>
    </message>
    <message>
        <source>Error encoding payload of sender account %s: %s</source>
        <translation>Hiba a(z) %s küldő számla adattartalmának kódolásakor: %s</translation>
    </message>
    <message>
        <source>Change private key to %s</source>
        <translation>Titkos kulcs cseréje erre: %s</translation>
    </message>
    <message>
        <source>Execute this operation:%s%s%s%s%sNote: This operation will be transmitted to the network!</source>
        <translation>A következő művelet végrehajtása:%s%s%s%s%sMegjegyzés: a művelet továbbításra kerül a hálózatba!</translation>
    </message>
    <message>
        <source>Total amount that dest will receive: %s%s</source>
        <translation>A címzett által kapott teljes összeg: %s%s</translation>
    </message>
    <message>
        <source>Execute %s operations?%sOperation: %s%s%sTotal fee: %s%s%sNote: This operation will be transmitted to the network!</source>
        <translation>Végrehajt %s műveletet?%sMűvelet: %s%s%sTeljes díj: %s%s%sMegjegyzés: a művelet továbbításra kerül a hálózatba!</translation>
    </message>
    <message>
        <source>Account:</source>
        <translation>Számla:</translation>
    </message>
    <message>
        <source>Balance:</source>
        <translation>Egyenleg:</translation>
    </message>
    <message>
        <source>Destination account</source>
        <translation>Célszámla</translation>
    </message>
    <message>
        <source>Amount</source>
        <translation>Összeg</translation>
    </message>
    <message>
        <source>New private key</source>
        <translation>Új titkos kulcs</translation>
    </message>
    <message>
        <source>New owners public key</source>
        <translation>Új tulajdonos nyilvános kulcsa</translation>
    </message>
    <message>
        <source>Locked until block:</source>
        <translation>Zárolva eddig a blokkig:</translation>
    </message>
    <message>
        <source>Sale price:</source>
        <translation>Eladási ár:</translation>
    </message>
    <message>
        <source>Seller account (where to pay)</source>
        <translation>Eladó számla (ide kell fizetni)</translation>
    </message>
    <message>
        <source>Account to Buy</source>
        <translation>Megvásárolandó számla</translation>
    </message>
    <message>
        <source>excessive amount will remain on bought account</source>
        <translation>a többletösszeg a megvásárolt számlán marad</translation>
    </message>
    <message>
        <source>Change name</source>
        <translation>Név módosítása</translation>
    </message>
    <message>
        <source>Change type</source>
        <translation>Típus módosítása</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>Jelszó:</translation>
    </message>
    <message>
        <source>Payload data:</source>
        <translation>Adattartalom szövege:</translation>
    </message>
    <message>
        <source>Signer account (Fee payer)</source>
        <translation>Aláíró számla (a díj fizetője)</translation>
    </message>
    <message>
        <source>Operation Fee</source>
        <translation>Műveleti díj</translation>
    </message>
    <message>
        <source>Change private key</source>
        <translation>Titkos kulcs cseréje</translation>
    </message>
    <message>
        <source>Transfer account to a new owner</source>
        <translation>Számla átadása új tulajdonosnak</translation>
    </message>
    <message>
        <source>List account for public sale</source>
        <translation>Számla nyilvános eladásra kínálása</translation>
    </message>
    <message>
        <source>List account for private sale</source>
        <translation>Számla zártkörű eladásra kínálása</translation>
    </message>
    <message>
        <source>Encrypted with dest account public key</source>
        <translation>Titkosítva a célszámla nyilvános kulcsával</translation>
    </message>
    <message>
        <source>Encrypted with old public key</source>
        <translation>Titkosítva a régi nyilvános kulccsal</translation>
    </message>
    <message>
        <source>Encrypted with password</source>
        <translation>Titkosítva jelszóval</translation>
    </message>
    <message>
        <source>Dont encrypt (Public payload)</source>
        <translation>Nincs titkosítás (nyilvános adattartalom)</translation>
    </message>
    <message>
        <source>New Operation</source>
        <translation>Új művelet</translation>
    </message>
    <message>
        <source> Change type: </source>
        <translation> Módosítás típusa: </translation>
    </message>
    <message>
        <source> Sale type: </source>
        <translation> Eladás típusa: </translation>
    </message>
    <message>
        <source> Payload: </source>
        <translation> Adattartalom: </translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Jelszó</translation>
    </message>
    <message>
        <source>Transaction</source>
        <translation>Átutalás</translation>
    </message>
    <message>
        <source>Change key</source>
        <translation>Kulcscsere</translation>
    </message>
    <message>
        <source>List account for sale</source>
        <translation>Eladásra kínálás</translation>
    </message>
    <message>
        <source>Delist account</source>
        <translation>Eladás visszavonása</translation>
    </message>
    <message>
        <source>Buy account</source>
        <translation>Számlavásárlás</translation>
    </message>
    <message>
        <source>Change Info</source>
        <translation>Adatmódosítás</translation>
    </message>
    <message>
        <source>Execute (F12)</source>
        <translation>Végrehajtás (F12)</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Mégse</translation>
    </message>
    <message>
        <source>ALL BALANCE</source>
        <translation>TELJES EGYENLEG</translation>
    </message>
    <message>
        <source>Account</source>
        <translation>Számla</translation>
    </message>
    <message>
        <source>%s accounts</source>
        <translation>%s számla</translation>
    </message>
    <message>
        <source>Accounts</source>
        <translation>Számlák</translation>
    </message>
    <message>
        <source>Wallet password</source>
        <translation>A tárca jelszava</translation>
    </message>
    <message>
        <source>Enter wallet password</source>
        <translation>Adja meg a tárca jelszavát</translation>
    </message>
    <message>
        <source>Encrypted with sender public key</source>
        <translation>Titkosítva a küldő nyilvános kulcsával</translation>
    </message>
    <message>
        <source>Encrypted with target public key</source>
        <translation>Titkosítva a cél nyilvános kulcsával</translation>
    </message>
    <message>
        <source>Encrypted with buyer public key</source>
        <translation>Titkosítva a vevő nyilvános kulcsával</translation>
    </message>
    <message>
        <source>Encrypted with destination public key</source>
        <translation>Titkosítva a címzett nyilvános kulcsával</translation>
    </message>
    <message>
        <source>Encrypted with new public key</source>
        <translation>Titkosítva az új nyilvános kulccsal</translation>
    </message>
    <message>
        <source>Encrypted with signer public key</source>
        <translation>Titkosítva az aláíró nyilvános kulcsával</translation>
    </message>
    <message>
        <source>(%db -&gt; %db)</source>
        <translation>(%d B -&gt; %d B)</translation>
    </message>
    <message>
        <source>(%db -&gt; ?)</source>
        <translation>(%d B -&gt; ?)</translation>
    </message>
    <message>
        <source>Successfully executed %s operations!%s%s%s</source>
        <translation>%s művelet sikeresen végrehajtva!%s%s%s</translation>
    </message>
    <message>
        <source>One or more of your operations has not been executed:%sErrors:%s%s%s%sTotal successfully executed operations: %s</source>
        <translation>Egy vagy több művelete nem hajtódott végre:%sHibák:%s%s%s%sSikeresen végrehajtott műveletek összesen: %s</translation>
    </message>
    <message>
        <source>Invalid selected key</source>
        <translation>A kiválasztott kulcs érvénytelen</translation>
    </message>
    <message>
        <source>No wallet keys</source>
        <translation>Nincsenek kulcsok a tárcában</translation>
    </message>
    <message>
        <source>No sender account</source>
        <translation>Nincs küldő számla</translation>
    </message>
    <message>
        <source>Wallet is password protected. Need password</source>
        <translation>A tárca jelszóval védett. Jelszó szükséges</translation>
    </message>
    <message>
        <source>Must select an operation</source>
        <translation>Ki kell választani egy műveletet</translation>
    </message>
    <message>
        <source>Invalid signer account</source>
        <translation>Érvénytelen aláíró számla</translation>
    </message>
    <message>
        <source>This operation needs PROTOCOL 2 active</source>
        <translation>Ehhez a művelethez a 2-es PROTOKOLL szükséges</translation>
    </message>
    <message>
        <source>Sender and dest account are the same</source>
        <translation>A küldő és a célszámla azonos</translation>
    </message>
    <message>
        <source>Insufficient funds</source>
        <translation>Nincs elég fedezet</translation>
    </message>
    <message>
        <source>Must select a new private key</source>
        <translation>Ki kell választani egy új titkos kulcsot</translation>
    </message>
    <message>
        <source>Select a change type</source>
        <translation>Válassza ki a módosítás típusát</translation>
    </message>
    <message>
        <source>New public key is the same public key</source>
        <translation>Az új nyilvános kulcs megegyezik a régivel</translation>
    </message>
    <message>
        <source>Select a sale type</source>
        <translation>Válassza ki az eladás típusát</translation>
    </message>
    <message>
        <source>Invalid price</source>
        <translation>Érvénytelen ár</translation>
    </message>
    <message>
        <source>Invalid seller account</source>
        <translation>Érvénytelen eladó számla</translation>
    </message>
    <message>
        <source>Seller account cannot be same account</source>
        <translation>Az eladó számla nem lehet maga az eladott számla</translation>
    </message>
    <message>
        <source>New public key for private sale is the same public key</source>
        <translation>A zártkörű eladás új nyilvános kulcsa megegyezik a régivel</translation>
    </message>
    <message>
        <source>Insert locking block</source>
        <translation>Adja meg a zárolás blokkját</translation>
    </message>
    <message>
        <source> can be delisted</source>
        <translation> eladása visszavonható</translation>
    </message>
    <message>
        <source>Cannot buy accounts with multioperations. Use only 1 account</source>
        <translation>Több számlával nem lehet számlát vásárolni. Csak 1 számlát használjon</translation>
    </message>
    <message>
        <source>Invalid account number</source>
        <translation>Érvénytelen számlaszám</translation>
    </message>
    <message>
        <source>Invalid amount value</source>
        <translation>Érvénytelen összeg</translation>
    </message>
    <message>
        <source>Cannot change info with multioperations. Use only 1 account</source>
        <translation>Több számlával nem lehet adatot módosítani. Csak 1 számlát használjon</translation>
    </message>
    <message>
        <source>Account name and type are the same. Not changed</source>
        <translation>A számla neve és típusa ugyanaz. Nincs változás</translation>
    </message>
    <message>
        <source>Must select a private key</source>
        <translation>Ki kell választani egy titkos kulcsot</translation>
    </message>
    <message>
        <source>Must select change type</source>
        <translation>Ki kell választani a módosítás típusát</translation>
    </message>
    <message>
        <source>Selected private key is not valid to encode</source>
        <translation>A kiválasztott titkos kulcs nem használható kódolásra</translation>
    </message>
    <message>
        <source>This operation does not allow this kind of payload</source>
        <translation>Ez a művelet nem engedi ezt az adattartalom-fajtát</translation>
    </message>
    <message>
        <source>Invalid dest account number</source>
        <translation>Érvénytelen célszámlaszám</translation>
    </message>
    <message>
        <source>Invalid signer account number</source>
        <translation>Érvénytelen aláíró számlaszám</translation>
    </message>
    <message>
        <source>Invalid account to buy number</source>
        <translation>Érvénytelen megvásárolandó számlaszám</translation>
    </message>
    <message>
        <source>Unknown error</source>
        <translation>Ismeretlen hiba</translation>
    </message>
    <message>
        <source>Must select an encryption option for payload</source>
        <translation>Ki kell választani az adattartalom titkosítási módját</translation>
    </message>
    <message>
        <source>Error encrypting</source>
        <translation>Hiba a titkosításkor</translation>
    </message>
    <message>
        <source>Sender account private key not found in Wallet</source>
        <translation>A küldő számla titkos kulcsa nem található a tárcában</translation>
    </message>
    <message>
        <source>Transaction to </source>
        <translation>Átutalás ide: </translation>
    </message>
    <message>
        <source>Select Sale type</source>
        <translation>Válassza ki az eladás típusát</translation>
    </message>
    <message>
        <source>No operation selected</source>
        <translation>Nincs kiválasztott művelet</translation>
    </message>
    <message>
        <source>No valid operation to execute</source>
        <translation>Nincs végrehajtható érvényes művelet</translation>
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
        <translation>Véletlenszerűen választott meglévő kulcs használata</translation>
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
    <message>
        <source>You cannot do this operation now:%s%s%s</source>
        <translation>Ezt a műveletet most nem végezheti el:%s%s%s</translation>
    </message>
    <message>
        <source>No row selected</source>
        <translation>Nincs kijelölt sor</translation>
    </message>
    <message>
        <source>Must select at least 1 account</source>
        <translation>Legalább 1 számlát ki kell jelölni</translation>
    </message>
    <message>
        <source>No account selected</source>
        <translation>Nincs kijelölt számla</translation>
    </message>
    <message>
        <source>You cannot add %s account because private key not found in your wallet.%s%sYou&apos;re not the owner!</source>
        <translation>A(z) %s számla nem adható hozzá, mert a titkos kulcsa nincs a tárcájában.%s%sNem Ön a tulajdonos!</translation>
    </message>
    <message>
        <source>You cannot operate with account %d because private key not found in your wallet</source>
        <translation>A(z) %d számlával nem végezhet műveletet, mert a titkos kulcsa nincs a tárcájában</translation>
    </message>
    <message>
        <source>Not found any account higher than %s with balance higher than %s</source>
        <translation>Nincs olyan %s utáni számla, amelynek egyenlege nagyobb, mint %s</translation>
    </message>
    <message>
        <source>Not found any account lower than %s with balance higher than %s</source>
        <translation>Nincs olyan %s előtti számla, amelynek egyenlege nagyobb, mint %s</translation>
    </message>
    <message>
        <source>Select an account</source>
        <translation>Válasszon ki egy számlát</translation>
    </message>
    <message>
        <source>Account %s info</source>
        <translation>A(z) %s számla adatai</translation>
    </message>
    <message>
        <source>No info available</source>
        <translation>Nincs elérhető adat</translation>
    </message>
    <message>
        <source>Operation info</source>
        <translation>Műveleti adatok</translation>
    </message>
    <message>
        <source>Operation info:</source>
        <translation>Műveleti adatok:</translation>
    </message>
    <message>
        <source>Search operation by OpHash</source>
        <translation>Művelet keresése OpHash alapján</translation>
    </message>
    <message>
        <source>Insert Operation Hash value (OpHash)</source>
        <translation>Adja meg a művelet hash-értékét (OpHash)</translation>
    </message>
    <message>
        <source>Must select a Key</source>
        <translation>Ki kell választani egy kulcsot</translation>
    </message>
    <message>
        <source>Change Key name</source>
        <translation>Kulcs átnevezése</translation>
    </message>
    <message>
        <source>Input new name</source>
        <translation>Adja meg az új nevet</translation>
    </message>
    <message>
        <source>Select at least one connection</source>
        <translation>Válasszon ki legalább egy kapcsolatot</translation>
    </message>
    <message>
        <source>No message</source>
        <translation>Nincs üzenet</translation>
    </message>
    <message>
        <source>Send this message to %s nodes?%sNOTE: Sending unauthorized messages will be considered spam and you will be banned%s%sMessage: %s%s</source>
        <translation>Elküldi ezt az üzenetet %s csomópontnak?%sMEGJEGYZÉS: a kéretlen üzenetek küldése spamnek minősül, és kitiltással jár%s%sÜzenet: %s%s</translation>
    </message>
    <message>
        <source>%s Sent to %s &gt; %s</source>
        <translation>%s Elküldve ide: %s &gt; %s</translation>
    </message>
    <message>
        <source>Message sent to %s nodes%sMessage: %s%s</source>
        <translation>Üzenet elküldve %s csomópontnak%sÜzenet: %s%s</translation>
    </message>
    <message>
        <source>You need restart Application to apply changes. Close application?</source>
        <translation>A változások érvényesítéséhez újra kell indítani az alkalmazást. Bezárja az alkalmazást?</translation>
    </message>
    <message>
        <source>Restart application?</source>
        <translation>Újraindítja az alkalmazást?</translation>
    </message>
    <message>
        <source>Cannot write %s</source>
        <translation>Nem írható: %s</translation>
    </message>
    <message>
        <source>(All my private keys)</source>
        <translation>(Minden titkos kulcsom)</translation>
    </message>
    <message>
        <source>%s Internal message: %s</source>
        <translation>%s Belső üzenet: %s</translation>
    </message>
    <message>
        <source>%s Message received from %s Length %s bytes</source>
        <translation>%s Üzenet érkezett innen: %s, hossza %s bájt</translation>
    </message>
    <message>
        <source>RECEIVED&gt; %s</source>
        <translation>FOGADVA&gt; %s</translation>
    </message>
    <message>
        <source>%s Message from %s%sLength %s bytes%s%s</source>
        <translation>%s Üzenet innen: %s%sHossz: %s bájt%s%s</translation>
    </message>
    <message>
        <source>%sValue in hexadecimal:%s%s</source>
        <translation>%sÉrték hexadecimálisan:%s%s</translation>
    </message>
    <message>
        <source> - Last comunication &lt;10 sec.</source>
        <translation> - Utolsó kommunikáció &lt;10 mp.</translation>
    </message>
    <message>
        <source> - Last comunication %.2dm%.2ds</source>
        <translation> - Utolsó kommunikáció %.2d perc %.2d mp</translation>
    </message>
    <message>
        <source>Client: IP:%s Block:%d Sent/Received:%d/%d Bytes - %s - Time offset %d - Active since %s %s</source>
        <translation>Kliens: IP:%s Blokk:%d Küldve/fogadva:%d/%d bájt - %s - Időeltérés %d - Aktív ekkortól: %s %s</translation>
    </message>
    <message>
        <source>MySelf IP:%s Sent/Received:%d/%d Bytes - %s - Time offset %d - Active since %s %s</source>
        <translation>Saját IP:%s Küldve/fogadva:%d/%d bájt - %s - Időeltérés %d - Aktív ekkortól: %s %s</translation>
    </message>
    <message>
        <source>NodeServers Updated: %s Count: %s</source>
        <translation>Csomópont-szerverek frissítve: %s Darab: %s</translation>
    </message>
    <message>
        <source>Server IP:%s:%d</source>
        <translation>Szerver IP:%s:%d</translation>
    </message>
    <message>
        <source>BlackList Updated: %s by TID:%s</source>
        <translation>Tiltólista frissítve: %s, TID:%s</translation>
    </message>
    <message>
        <source>Blacklist IP:%s:%d LastConnection:%s Reason: %s</source>
        <translation>Tiltott IP:%s:%d Utolsó kapcsolat:%s Ok: %s</translation>
    </message>
    <message>
        <source>Total Blacklisted IPs: %d (Total %d)</source>
        <translation>Tiltott IP-címek összesen: %d (összesen %d)</translation>
    </message>
    <message>
        <source>Server: IP:%s</source>
        <translation>Szerver: IP:%s</translation>
    </message>
    <message>
        <source>Client: IP:%s</source>
        <translation>Kliens: IP:%s</translation>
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
