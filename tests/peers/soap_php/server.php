<?php
// php-soap's SoapServer in non-WSDL mode (uri "urn:zqtest"): the real server
// the SOAP client's tests and demo call. Run by "php -S 127.0.0.1:0 server.php".

class ZqTest
{
    public function add($a, $b) { return $a + $b; }
    public function echoString($v) { return $v; }
    public function echoInt($v) { return $v; }
    public function echoDouble($v) { return $v; }
    public function echoBool($v) { return $v; }
    public function echoBytes($v) { return new SoapVar($v, XSD_BASE64BINARY); }
    public function echoDateTime($v) { return $v; }
    public function echoDate($v) { return $v; }
    public function echoStruct($v) { return $v; }
    // The PHP type of every parameter received, "name:type" joined by spaces.
    public function types()
    {
        $out = array();
        foreach (func_get_args() as $i => $v) {
            $out[] = $i . ':' . gettype($v);
        }
        return implode(' ', $out);
    }
    public function getUser($id)
    {
        $user = new stdClass();
        $user->id = (int)$id;
        $user->name = 'Ada';
        $user->admin = true;
        return $user;
    }
    public function fails() { throw new SoapFault('Client', 'refused: no'); }
}

$server = new SoapServer(null, array('uri' => 'urn:zqtest', 'encoding' => 'UTF-8'));
$server->setClass('ZqTest');
$server->handle();
