<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja" sourcelanguage="en">
<context>
    <name>cli</name>
    <message>
        <source>missing value after &apos;%1&apos;</source>
        <translation>&apos;%1&apos; の後に値がありません</translation>
    </message>
    <message>
        <source>unexpected value after &apos;%1&apos;</source>
        <translation>&apos;%1&apos; は値を取りません</translation>
    </message>
    <message>
        <source>bad command line: %1</source>
        <translation>コマンドラインが正しくありません: %1</translation>
    </message>
    <message>
        <source>unknown option &apos;%1&apos;</source>
        <translation>不明なオプション &apos;%1&apos;</translation>
    </message>
    <message>
        <source>%1: %2 (errno %3)</source>
        <translation>%1: %2 (errno %3)</translation>
    </message>
    <message>
        <source>there is no COM port of this number (errno %1)</source>
        <translation>この番号のCOMポートはありません (errno %1)</translation>
    </message>
    <message>
        <source>%1 is not there (errno %2)</source>
        <translation>%1 がありません (errno %2)</translation>
    </message>
    <message>
        <source>this user may not open %1 (errno %2): join the dialout group and log in again</source>
        <translation>%1 を開く権限がありません (errno %2)。dialout グループに入り、ログインし直してください</translation>
    </message>
    <message>
        <source>%1 is the terminal this program runs on, not the device&apos;s port (errno %2)</source>
        <translation>%1 はこのプログラムを動かしている端末で、機器のポートではありません (errno %2)</translation>
    </message>
    <message>
        <source>%1 is in use by %2 (PID %3) (errno %4)</source>
        <translation>%1 は %2 (PID %3) が使用中です (errno %4)</translation>
    </message>
    <message>
        <source>%1 is in use by another program (errno %2)</source>
        <translation>%1 は他のプログラムが使用中です (errno %2)</translation>
    </message>
    <message>
        <source>%1 is not a serial port (errno %2)</source>
        <translation>%1 はシリアルポートではありません (errno %2)</translation>
    </message>
    <message>
        <source>cannot open the port: %1; nr-fwupdate-cli --list-ports lists the ports</source>
        <translation>COMポートが開けません。%1。ポートの一覧は nr-fwupdate-cli --list-ports で見られます</translation>
    </message>
    <message>
        <source>the device does not answer: check the line speed (or leave it to the search, --speed auto), that the cable is a crossed (null-modem) one, and that the device&apos;s DIP switches are all off; a device that an interrupted update left in its loader answers nothing until it is restarted</source>
        <translation>機器が繋がっていません。回線速度 (または自動検出 --speed auto)、ケーブルがクロスケーブル (ヌルモデム) であること、機器の DIP スイッチがすべて OFF であることを確かめてください。中断された更新でローダーに残った機器は、再起動するまで応答しません</translation>
    </message>
    <message>
        <source>wrong password: give the device&apos;s password in the password file (--password-file FILE) or in NRFW_PASSWORD</source>
        <translation>パスワードが違います。機器のパスワードをパスワードファイル (--password-file FILE) または NRFW_PASSWORD で指定してください</translation>
    </message>
    <message>
        <source>done</source>
        <translation>完了</translation>
    </message>
    <message>
        <source>command failed</source>
        <translation>コマンドの失敗</translation>
    </message>
    <message>
        <source>usage</source>
        <translation>使い方の誤り</translation>
    </message>
    <message>
        <source>port cannot be opened</source>
        <translation>ポートが開けない</translation>
    </message>
    <message>
        <source>wrong password</source>
        <translation>パスワードが違う</translation>
    </message>
    <message>
        <source>no answer</source>
        <translation>応答なし</translation>
    </message>
    <message>
        <source>line failed</source>
        <translation>回線の失敗</translation>
    </message>
    <message>
        <source>no LOADER/PROGRAM in time</source>
        <translation>LOADER/PROGRAM が時間内に来ない</translation>
    </message>
    <message>
        <source>image</source>
        <translation>イメージ</translation>
    </message>
    <message>
        <source>hung up</source>
        <translation>回線切断 (SIGHUP)</translation>
    </message>
    <message>
        <source>interrupted</source>
        <translation>中断</translation>
    </message>
    <message>
        <source>terminated</source>
        <translation>終了要求 (SIGTERM)</translation>
    </message>
    <message>
        <source>ended abnormally</source>
        <translation>異常終了</translation>
    </message>
    <message>
        <source>no image: neither rom.s nor rom.sv in the working folder (or give --image FILE)</source>
        <translation>イメージがありません。作業フォルダに rom.s も rom.sv もありません (または --image FILE で指定してください)</translation>
    </message>
    <message>
        <source>the image %1 carries no version stamp</source>
        <translation>イメージ %1 にバージョンの刻印がありません</translation>
    </message>
    <message>
        <source>(none)</source>
        <translation>(なし)</translation>
    </message>
    <message>
        <source>device %1</source>
        <translation>機器 %1</translation>
    </message>
    <message>
        <source>image %1, %2 lines, %3 bytes, SHA-256 %4, version %5</source>
        <translation>イメージ %1、%2 行、%3 バイト、SHA-256 %4、バージョン %5</translation>
    </message>
    <message>
        <source>speed %1, LOADER within %2 s, PROGRAM within %3 s, record %4</source>
        <translation>回線速度 %1、LOADER は %2 秒以内、PROGRAM は %3 秒以内、記録 %4</translation>
    </message>
    <message>
        <source>auto (57600, 9600, 38400)</source>
        <translation>自動検出 (57600, 9600, 38400)</translation>
    </message>
    <message>
        <source>on</source>
        <translation>あり</translation>
    </message>
    <message>
        <source>off</source>
        <translation>なし</translation>
    </message>
    <message>
        <source>%1 before the check: nothing was sent</source>
        <translation>接続確認の前に%1。何も送っていません</translation>
    </message>
    <message>
        <source>%1 (see --help)</source>
        <translation>%1 (--help を参照)</translation>
    </message>
    <message>
        <source>option &apos;%1&apos; takes a number from %2 to %3, not &apos;%4&apos;</source>
        <translation>オプション &apos;%1&apos; には %2 から %3 までの数を指定してください (&apos;%4&apos; ではなく)</translation>
    </message>
    <message>
        <source>port %1 is given twice</source>
        <translation>ポート %1 が二度指定されています</translation>
    </message>
    <message>
        <source>unexpected argument &apos;%1&apos;</source>
        <translation>余分な引数 &apos;%1&apos;</translation>
    </message>
    <message>
        <source>option &apos;--port&apos; takes an absolute device path, not &apos;%1&apos;</source>
        <translation>オプション &apos;--port&apos; にはデバイスの絶対パスを指定してください (&apos;%1&apos; ではなく)</translation>
    </message>
    <message>
        <source>options &apos;-q&apos; and &apos;-v&apos; exclude each other</source>
        <translation>オプション &apos;-q&apos; と &apos;-v&apos; は同時に指定できません</translation>
    </message>
    <message>
        <source>no port: give --com N or --port PATH</source>
        <translation>ポートがありません。--com N または --port PATH で指定してください</translation>
    </message>
    <message>
        <source>cannot read the password file %1: %2</source>
        <translation>パスワードファイル %1 が読めません: %2</translation>
    </message>
    <message>
        <source>warning: the password file %1 is open to group or others (mode %2): chmod 600 %1</source>
        <translation>警告: パスワードファイル %1 はグループまたは他のユーザーに開かれています (モード %2)。chmod 600 %1 としてください</translation>
    </message>
    <message>
        <source>the password file %1 is empty</source>
        <translation>パスワードファイル %1 は空です</translation>
    </message>
    <message>
        <source>the password file %1 begins with an empty line</source>
        <translation>パスワードファイル %1 は空行で始まっています</translation>
    </message>
    <message>
        <source>no password: give --password-file FILE or NRFW_PASSWORD, or run on a terminal</source>
        <translation>パスワードがありません。--password-file FILE または NRFW_PASSWORD で指定するか、端末で実行してください</translation>
    </message>
    <message>
        <source>password: </source>
        <translation>パスワード: </translation>
    </message>
    <message>
        <source>the password is empty</source>
        <translation>パスワードが空です</translation>
    </message>
    <message>
        <source>the password holds a line break</source>
        <translation>パスワードに改行が含まれています</translation>
    </message>
    <message>
        <source>the password holds a character that the device cannot take</source>
        <translation>パスワードに機器が受け取れない文字が含まれています</translation>
    </message>
    <message>
        <source>the password is longer than the device takes (%1 bytes)</source>
        <translation>パスワードが機器の受け取れる長さ (%1 バイト) を超えています</translation>
    </message>
    <message>
        <source>PID %1</source>
        <translation>PID %1</translation>
    </message>
    <message>
        <source>%1 (PID %2)</source>
        <translation>%1 (PID %2)</translation>
    </message>
    <message>
        <source>%1: leads nowhere (%2)</source>
        <translation>%1: 行き先がありません (%2)</translation>
    </message>
    <message>
        <source>in use by %1</source>
        <translation>%1 が使用中</translation>
    </message>
    <message>
        <source>free</source>
        <translation>空き</translation>
    </message>
    <message>
        <source>may be opened</source>
        <translation>開けます</translation>
    </message>
    <message>
        <source>may not be opened (%1)</source>
        <translation>開けません (%1)</translation>
    </message>
    <message>
        <source>%1: %2, %3</source>
        <translation>%1: %2、%3</translation>
    </message>
    <message>
        <source>no serial port found</source>
        <translation>シリアルポートが見つかりません</translation>
    </message>
    <message>
        <source>%1 left</source>
        <translation>残り %1</translation>
    </message>
    <message>
        <source>%1/%2 lines</source>
        <translation>%1/%2 行</translation>
    </message>
    <message>
        <source>%1/%2 bytes</source>
        <translation>%1/%2 バイト</translation>
    </message>
    <message>
        <source>%1 B/s</source>
        <translation>%1 B/s</translation>
    </message>
    <message>
        <source>sent; device programming, %1 s</source>
        <translation>送信済み、機器が書き込み中 %1 秒</translation>
    </message>
    <message>
        <source>port opened (%1)</source>
        <translation>ポートを開きました (%1)</translation>
    </message>
    <message>
        <source>line speed %1</source>
        <translation>回線速度 %1</translation>
    </message>
    <message>
        <source>device %1, image %2</source>
        <translation>機器 %1、イメージ %2</translation>
    </message>
    <message>
        <source>loader ready, sending the image</source>
        <translation>ローダーの準備ができました。イメージを送ります</translation>
    </message>
    <message>
        <source>every byte sent, the device is programming</source>
        <translation>すべて送信しました。機器が書き込み中です</translation>
    </message>
    <message>
        <source>programmed: %1</source>
        <translation>書き込みが終わりました: %1</translation>
    </message>
    <message>
        <source>port opened</source>
        <translation>ポートを開きました</translation>
    </message>
    <message>
        <source>loader ready</source>
        <translation>ローダー準備完了</translation>
    </message>
    <message>
        <source>programming</source>
        <translation>書き込み中</translation>
    </message>
    <message>
        <source>programmed</source>
        <translation>書き込み完了</translation>
    </message>
    <message>
        <source>port</source>
        <translation>ポート</translation>
    </message>
    <message>
        <source>version before</source>
        <translation>更新前</translation>
    </message>
    <message>
        <source>version after</source>
        <translation>更新後</translation>
    </message>
    <message>
        <source>outcome</source>
        <translation>結果</translation>
    </message>
    <message>
        <source>time</source>
        <translation>時間</translation>
    </message>
    <message>
        <source>%1 s</source>
        <translation>%1 秒</translation>
    </message>
    <message>
        <source>no LOADER within %1 s of the update request: the device may wait in its loader and must be updated again</source>
        <translation>更新要求から %1 秒以内に LOADER が来ませんでした。機器はローダーで待っているかもしれないので、更新し直してください</translation>
    </message>
    <message>
        <source>no PROGRAM within %1 s of the image&apos;s end: the device may hold a partial image and must be updated again</source>
        <translation>イメージの終わりから %1 秒以内に PROGRAM が来ませんでした。機器のイメージは途中までかもしれないので、更新し直してください</translation>
    </message>
    <message>
        <source>%1 %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>the adapter or the line went away (errno %1, %2) %3</source>
        <translation>アダプタまたは回線が切れました (errno %1, %2)。%3</translation>
    </message>
    <message>
        <source>the device took no byte for 10 s %1</source>
        <translation>機器が 10 秒間 1 バイトも受け取りませんでした。%1</translation>
    </message>
    <message>
        <source>the line failed (errno %1, %2) %3</source>
        <translation>入出力エラー (errno %1, %2)。%3</translation>
    </message>
    <message>
        <source>after the whole image was sent, before the device answered PROGRAM: the port is closed; the device must be checked and is probably to be updated again</source>
        <translation>イメージをすべて送った後、機器が PROGRAM と応答する前です。ポートは閉じました。機器を確認してください。おそらく更新し直す必要があります</translation>
    </message>
    <message>
        <source>during the upload after line %1 of %2: the port is closed; the device holds a partial image and must be updated again</source>
        <translation>転送中、%2 行中 %1 行目の後です。ポートは閉じました。機器のイメージは途中までなので、更新し直してください</translation>
    </message>
    <message>
        <source>after the update request: no image line was sent, the port is closed; the device may wait in its loader and must be updated again</source>
        <translation>更新要求の後です。イメージは 1 行も送っていません。ポートは閉じました。機器はローダーで待っているかもしれないので、更新し直してください</translation>
    </message>
    <message>
        <source>before the upload: nothing more was sent, the port is closed</source>
        <translation>転送の前です。それ以上何も送っていません。ポートは閉じました</translation>
    </message>
    <message>
        <source>an unknown error</source>
        <translation>不明なエラー</translation>
    </message>
    <message>
        <source>cannot load firmware file &quot;%1&quot;: %2</source>
        <translation>ファームウェアファイル &quot;%1&quot; が読み込めません: %2</translation>
    </message>
    <message>
        <source>cannot load firmware file &quot;%1&quot;: it is a directory</source>
        <translation>ファームウェアファイル &quot;%1&quot; が読み込めません: フォルダです</translation>
    </message>
    <message>
        <source>cannot load firmware file &quot;%1&quot;: it is not a regular file</source>
        <translation>ファームウェアファイル &quot;%1&quot; が読み込めません: 通常のファイルではありません</translation>
    </message>
    <message>
        <source>cannot load firmware file &quot;%1&quot;: it is larger than the limit of %2 bytes</source>
        <translation>ファームウェアファイル &quot;%1&quot; が読み込めません: 上限の %2 バイトを超えています</translation>
    </message>
    <message>
        <source>cannot send firmware file &quot;%1&quot;: line %2 is empty, and the device would take it as the end of the image</source>
        <translation>ファームウェアファイル &quot;%1&quot; は送れません: %2 行目が空で、機器はそこをイメージの終わりと受け取ってしまいます</translation>
    </message>
    <message>
        <source>cannot send firmware file &quot;%1&quot;: line %2 is %3 bytes long; a line can be at most %4 bytes</source>
        <translation>ファームウェアファイル &quot;%1&quot; は送れません: %2 行目が %3 バイトあります。1 行は %4 バイトまでです</translation>
    </message>
    <message>
        <source>cannot send firmware file &quot;%1&quot;: it carries no version stamp</source>
        <translation>ファームウェアファイル &quot;%1&quot; は送れません: バージョンの刻印がありません</translation>
    </message>
    <message>
        <source>after the device answered PROGRAM, before its version was read back: the port is closed; the device&apos;s version is not verified</source>
        <translation>機器が PROGRAM を返した後、バージョンを読み返す前: ポートは閉じました。機器のバージョンは確かめられていません</translation>
    </message>
    <message>
        <source>the device already runs %1: nothing was sent</source>
        <translation>機器は既に %1 で動いています: 何も送りませんでした</translation>
    </message>
    <message>
        <source>verified: the device runs %1</source>
        <translation>確認しました: 機器は %1 で動いています</translation>
    </message>
    <message>
        <source>the device runs %1, not the image&apos;s %2: update it again</source>
        <translation>機器はイメージの %2 ではなく %1 で動いています: もう一度更新してください</translation>
    </message>
    <message>
        <source>the device&apos;s version could not be read back after it programmed (%1): check the device and update it again</source>
        <translation>書き込みの後、機器のバージョンを読み返せませんでした (%1): 機器を確かめ、もう一度更新してください</translation>
    </message>
    <message>
        <source>verify failed</source>
        <translation>確認失敗</translation>
    </message>
    <message>
        <source>skip if current %1, verify %2</source>
        <translation>同じバージョンなら省く %1、確認 %2</translation>
    </message>
    <message>
        <source>usage: nr-fwupdate-cli (--com N[,N...] | --port PATH...) [options]
       nr-fwupdate-cli --list-ports [--json]
       nr-fwupdate-cli -h | --help | --version
Updates the firmware of NR-6174 devices over serial lines, as the window does,
without a display. Several ports are updated side by side, each on its own.
An option&apos;s value follows it as the next argument or after &quot;=&quot; (--com=1).

  --com N[,N...]          the device on COMn; several numbers update several
                          devices side by side
  --port PATH             the device at this absolute device path; may be given
                          several times
  --speed auto|BAUD       the line speed: auto (default) searches 57600, 9600
                          and 38400 every 2 s
  --image FILE            the firmware image (.sv is descrambled); by default
                          rom.s, or rom.sv when rom.s is absent or carries no
                          version stamp, from the working folder
  --check                 only check the connection: show the device&apos;s version
                          beside the image&apos;s and stop
  --skip-if-current       send nothing to a device that already runs the
                          image&apos;s version (the numbers compared)
  --verify                after the device has programmed the image, read its
                          version again and fail (status 9) unless it is the
                          image&apos;s
  --password-file FILE    the password is the file&apos;s first line; otherwise the
                          environment variable NRFW_PASSWORD, or a prompt on a
                          terminal (the password is never an argument)
  --loader-timeout SECS   the wait for LOADER after the request (default 30)
  --program-timeout SECS  the wait for PROGRAM after the image (default 300)
  --json                  one JSON object per event on standard output
  --no-record             add nothing to the record of checks and updates
                          ($XDG_STATE_HOME/nr-fwupdate/updates.jsonl)
  -q, --quiet             show only errors and the outcome (the versions and
                          the end), no progress
  -v, --verbose           also show on standard error the settings each device
                          is run with: its device, the image, speed and waits;
                          given twice (-v -v), also trace every serial
                          operation to standard error
  --list-ports            list the ports found and exit: the COM links, then
                          /dev/ttyS* (those with a UART), /dev/ttyUSB*,
                          /dev/ttyACM* and /dev/serial/by-id/*, each with the
                          device it leads to, the process that has it open,
                          and whether this user may open it
  -h, --help              show this text and exit
  --version               show the program&apos;s version and exit

The port COMn is $XDG_CONFIG_HOME/nr-fwupdate/ports/COMn when that entry exists
(XDG_CONFIG_HOME is ~/.config by default), and /dev/ttyS&lt;n-1&gt; otherwise.

Exit status: 0 done; 2 bad command line or password; 3 the port cannot be
opened; 4 wrong password; 5 no answer within 10 s; 6 the line failed; 7 no
LOADER or PROGRAM in time; 8 the image (missing, unreadable, no version stamp,
too large); 9 the version read back (--verify) is not the image&apos;s or cannot be
read; 130 interrupted. With several ports: 0 when every device is done,
else the highest status among them.
</source>
        <translation>使い方: nr-fwupdate-cli (--com N[,N...] | --port PATH...) [オプション]
        nr-fwupdate-cli --list-ports [--json]
        nr-fwupdate-cli -h | --help | --version
NR-6174 のファームウェアをシリアル回線で、ウィンドウと同じように、画面なしで
更新します。複数のポートはそれぞれ独立に並行して更新します。
オプションの値は次の引数か &quot;=&quot; の後に書きます (--com=1)。

  --com N[,N...]          COMn の機器。複数の番号で複数の機器を並行して更新
  --port PATH             このデバイスの絶対パスの機器。何度でも指定可
  --speed auto|BAUD       回線速度: auto (既定) は 2 秒ごとに 57600、9600、
                          38400 を試す
  --image FILE            ファームウェアのイメージ (.sv はスクランブルを解く)。
                          既定は作業フォルダの rom.s、rom.s がないかバージョンの
                          刻印がなければ rom.sv
  --check                 接続確認だけ: 機器のバージョンをイメージのと並べて
                          表示して終わる
  --skip-if-current       イメージのバージョンで既に動いている機器には何も
                          送らない (バージョンの番号で比べる)
  --verify                機器がイメージを書き込んだ後、そのバージョンを
                          もう一度読み、イメージのでなければ失敗 (ステータス 9)
  --password-file FILE    パスワードはファイルの 1 行目。なければ環境変数
                          NRFW_PASSWORD、または端末での入力 (パスワードは
                          決して引数にしない)
  --loader-timeout SECS   要求の後 LOADER を待つ秒数 (既定 30)
  --program-timeout SECS  イメージの後 PROGRAM を待つ秒数 (既定 300)
  --json                  出来事ごとに JSON オブジェクトを 1 つ標準出力へ
  --no-record             接続確認と更新の記録に何も加えない
                          ($XDG_STATE_HOME/nr-fwupdate/updates.jsonl)
  -q, --quiet             エラーと結果 (バージョンと終わり) だけを表示し、
                          進捗は表示しない
  -v, --verbose           各機器の設定 (デバイス、イメージ、速度、待ち時間) も
                          標準エラーに表示。二度 (-v -v) でシリアルの操作を
                          すべて標準エラーにトレース
  --list-ports            見つかったポートを表示して終わる: COM のリンク、
                          /dev/ttyS* (UART のあるもの)、/dev/ttyUSB*、
                          /dev/ttyACM*、/dev/serial/by-id/* を、その行き先の
                          デバイス、開いているプロセス、このユーザーが開けるか
                          と共に
  -h, --help              この説明を表示して終わる
  --version               プログラムのバージョンを表示して終わる

ポート COMn は、$XDG_CONFIG_HOME/nr-fwupdate/ports/COMn があればそれ
(XDG_CONFIG_HOME の既定は ~/.config)、なければ /dev/ttyS&lt;n-1&gt; です。

終了ステータス: 0 完了、2 コマンドラインまたはパスワードの誤り、3 ポートが
開けない、4 パスワードが違う、5 10 秒以内に応答なし、6 回線の失敗、7 LOADER
または PROGRAM が時間内に来ない、8 イメージ (ない、読めない、バージョンの刻印
がない、大きすぎる)、9 読み返したバージョン (--verify) がイメージのでない
か読めない、130 中断。複数のポートでは、全機器が完了なら 0、そうで
なければその中で最も大きいステータス。
</translation>
    </message>
    <message>
        <source>option &apos;--check&apos; sends no update: it excludes &apos;--verify&apos; and &apos;--skip-if-current&apos;</source>
        <translation>オプション &apos;--check&apos; は更新を送りません: &apos;--verify&apos; や &apos;--skip-if-current&apos; とは一緒に使えません</translation>
    </message>
    <message>
        <source>read back: the device runs %1, not the image&apos;s version</source>
        <translation>読み返し: 機器はイメージのバージョンではなく %1 で動いています</translation>
    </message>
    <message>
        <source>skipped</source>
        <translation>省略</translation>
    </message>
    <message>
        <source>verified</source>
        <translation>確認済み</translation>
    </message>
    <message>
        <source>password refused</source>
        <translation>パスワードが拒否されました</translation>
    </message>
    <message>
        <source>option &apos;--list-ports&apos; takes no option but &apos;--json&apos;, not &apos;%1&apos;</source>
        <translation>オプション &apos;--list-ports&apos; と一緒に指定できるのは &apos;--json&apos; だけです (&apos;%1&apos; ではなく)</translation>
    </message>
    <message>
        <source>not a serial port</source>
        <translation>シリアルポートではありません</translation>
    </message>
    <message>
        <source>a directory</source>
        <translation>ディレクトリです</translation>
    </message>
    <message>
        <source>your own terminal</source>
        <translation>このプログラムを動かしている端末です</translation>
    </message>
    <message>
        <source>the port does not open: %1</source>
        <translation>ポートが開きません: %1</translation>
    </message>
    <message>
        <source>the port does not open: %1 is no longer the node that the update opened</source>
        <translation>ポートが開きません: %1 は更新で開いたデバイスノードではなくなっています</translation>
    </message>
</context>
</TS>
